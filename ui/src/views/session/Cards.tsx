import type { ReactNode } from 'react';
import { CheckIcon, Spinner, WarningIcon } from '../../icons';
import { useTexts } from '../../stores/language';

// The status cards of the summary tab.

export function ProgressCard({ done, current, children }: { done: string[]; current?: string; children?: ReactNode }) {
  return (
    <div className="ol-enter rounded-2xl border border-line bg-sheet p-6 shadow-card" data-testid="progress-card">
      <ul className="flex flex-col gap-2.5">
        {done.map((step, i) => (
          <li key={step} className="flex items-center gap-2.5 text-sm text-body">
            <span className="flex h-5 w-5 items-center justify-center rounded-full bg-accent-soft text-accent-strong">
              <CheckIcon size={12} className="ol-draw" style={{ animationDelay: `${i * 140}ms` }} />
            </span>
            {step}
          </li>
        ))}
        {current && (
          <li className="flex items-center gap-2.5 text-sm font-semibold text-ink">
            <span className="flex h-5 w-5 items-center justify-center text-accent-fg"><Spinner size={16} /></span>
            {current}
          </li>
        )}
      </ul>
      {children}
    </div>
  );
}

export function ErrorCard({ title, body, onRetry, retrying }: {
  title: string;
  body: string;
  onRetry?: () => void;
  retrying?: boolean;
}) {
  const t = useTexts();
  return (
    <div className="ol-enter rounded-2xl border border-danger-line bg-recording-tint p-6" role="alert" data-testid="error-card">
      <div className="flex items-center gap-2 font-semibold text-ink">
        <WarningIcon size={18} className="text-recording" />
        {title}
      </div>
      <p className="mt-2 whitespace-pre-line text-sm text-body">{body}</p>
      {onRetry && (
        <button
          type="button"
          disabled={retrying}
          onClick={onRetry}
          className="ol-press mt-4 h-9 rounded-full bg-inverse px-4 text-sm font-semibold text-on-inverse disabled:opacity-60"
        >
          {retrying ? t.session.statusCards.errorCard.retrying : t.session.statusCards.errorCard.retry}
        </button>
      )}
    </div>
  );
}

export function QueueCard({ label, title, body }: { label: string; title: string; body: string }) {
  return (
    <div className="ol-enter rounded-2xl border border-line bg-sheet p-6 shadow-card" data-testid="queue-card">
      <span className="text-[11px] font-semibold uppercase tracking-[.08em] text-muted">{label}</span>
      <h3 className="mt-1 font-serif text-[21px] text-ink">{title}</h3>
      <p className="mt-1 text-sm text-body">{body}</p>
    </div>
  );
}
