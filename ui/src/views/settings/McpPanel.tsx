import { useEffect, useRef, useState } from 'react';
import { backend } from '../../backend';
import { CheckIcon, CopyIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import type { McpStatus } from '../../types';

const COPIED_MS = 1500;

type Badge = 'disabled' | 'active' | 'error' | 'starting';

export function mcpBadge(status: McpStatus): Badge {
  if (!status.enabled) return 'disabled';
  if (status.running) return 'active';
  return status.error ? 'error' : 'starting';
}

const BADGE_CLASS: Record<Badge, string> = {
  disabled: 'bg-fill text-muted',
  active: 'bg-accent-soft text-accent-fg',
  error: 'bg-recording-tint text-recording-dark',
  starting: 'bg-fill text-muted',
};

export function McpPanel() {
  const t = useTexts().settings.integrations.mcp;
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const copyTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    backend.mcpStatus().then(
      (s) => alive && setStatus(s),
      (failure: unknown) => console.warn('[mcp]', failure),
    );
    return () => {
      alive = false;
      window.clearTimeout(copyTimer.current);
    };
  }, []);

  if (!status) return null;
  const badge = mcpBadge(status);
  const copy = (value: string) => {
    navigator.clipboard.writeText(value).then(
      () => {
        setCopied(value);
        window.clearTimeout(copyTimer.current);
        copyTimer.current = window.setTimeout(() => setCopied(null), COPIED_MS);
      },
      (failure: unknown) => console.warn('[mcp:copy]', failure),
    );
  };
  const fields = [
    { label: t.addressLabel, value: status.url },
    { label: t.commandLabel, value: `claude mcp add --transport http orlavine ${status.url}` },
  ];

  return (
    <div className="rounded-2xl border border-line bg-sheet p-5">
      <div className="flex items-center gap-3">
        <h3 className="m-0 text-[15px] font-semibold text-ink">{t.heading}</h3>
        <span data-testid="mcp-badge" className={`rounded-full px-2.5 py-0.5 text-[12px] font-medium ${BADGE_CLASS[badge]}`}>
          {t.status[badge]}
        </span>
      </div>
      <p className="m-0 mt-2 text-[13px] text-muted">{t.body}</p>
      {status.error && (
        <div role="alert" className="m-0 mt-3 rounded-lg border border-danger-line bg-recording-tint px-3 py-2 text-[13px] text-recording-dark">
          {status.port_taken != null && <p className="m-0 mb-1 font-medium">{t.portTaken(status.port_taken)}</p>}
          <p className="m-0">{status.error}</p>
        </div>
      )}
      <div className="mt-4 flex flex-col gap-3">
        {fields.map((field) => {
          const done = copied === field.value;
          return (
            <div key={field.label}>
              <span className="font-mono text-[11px] uppercase tracking-wide text-faint">{field.label}</span>
              <div className="mt-1 flex items-center gap-2 rounded-lg border border-line bg-panel px-3 py-1.5">
                <code className="min-w-0 flex-1 truncate font-mono text-[13px] text-body" title={field.value}>
                  {field.value}
                </code>
                <button
                  type="button"
                  className="ol-icon flex h-7 w-7 items-center justify-center rounded-md"
                  aria-label={done ? t.copiedLabel : t.copyLabel(field.label)}
                  title={done ? t.copiedLabel : t.copyLabel(field.label)}
                  onClick={() => copy(field.value)}
                >
                  {done ? <CheckIcon size={14} className="text-accent-fg" /> : <CopyIcon size={14} />}
                </button>
              </div>
            </div>
          );
        })}
      </div>
      <p className="m-0 mt-4 text-[12px] text-muted">
        {t.configBefore} <code className="font-mono">~/.orlavine/config.yaml</code>
        {t.configAfter}
      </p>
    </div>
  );
}
