import { useEffect, useRef, useState } from 'react';
import { backend, errorText } from '../../backend';
import { formatSize } from '../../format';
import { RingSpinner } from '../../icons';
import { useTexts } from '../../stores/language';
import type { StorageUsage } from '../../types';

export type PruneOption = 'day' | 'week' | 'month' | 'all';

export const PRUNE_OPTIONS: { option: PruneOption; olderThanDays: number | null }[] = [
  { option: 'day', olderThanDays: 1 },
  { option: 'week', olderThanDays: 7 },
  { option: 'month', olderThanDays: 30 },
  { option: 'all', olderThanDays: null },
];

export const PRUNE_ARM_MS = 4000;

export function StoragePanel() {
  const texts = useTexts();
  const t = texts.settings.storage.recordings;
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const [armed, setArmed] = useState<PruneOption | null>(null);
  const [running, setRunning] = useState<PruneOption | null>(null);
  const [result, setResult] = useState<{ text: string; n: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const armTimer = useRef<number | undefined>(undefined);

  const readUsage = () =>
    backend.recordingsUsage().then(
      (u) => alive.current && setUsage(u),
      (failure: unknown) => alive.current && setError(errorText(failure)),
    );

  useEffect(() => {
    alive.current = true;
    void readUsage();
    return () => {
      alive.current = false;
      window.clearTimeout(armTimer.current);
    };
  }, []);

  const click = async (option: PruneOption, olderThanDays: number | null) => {
    window.clearTimeout(armTimer.current);
    if (armed !== option) {
      setArmed(option);
      armTimer.current = window.setTimeout(() => setArmed(null), PRUNE_ARM_MS);
      return;
    }
    setArmed(null);
    setRunning(option);
    setError(null);
    try {
      const freed = await backend.pruneRecordings(olderThanDays);
      if (!alive.current) return;
      const text = freed.files === 0 ? t.noneFreed : t.freed(formatSize(freed.bytes, texts));
      setResult((previous) => ({ text, n: (previous?.n ?? 0) + 1 }));
      await readUsage();
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    } finally {
      if (alive.current) setRunning(null);
    }
  };

  const disabled = usage === null || usage.files === 0 || running !== null;
  return (
    <div className="rounded-2xl border border-line bg-sheet p-5">
      <span className="font-mono text-[11px] uppercase tracking-wide text-faint">{t.eyebrow}</span>
      <p className="m-0 mt-1 flex items-baseline gap-2">
        <span className="font-serif text-[32px] leading-tight text-ink" data-testid="storage-total">
          {usage ? formatSize(usage.bytes, texts) : '…'}
        </span>
        {usage && <span className="text-[14px] text-muted">{t.inFiles(usage.files)}</span>}
      </p>
      <p className="m-0 mt-2 text-[13px] text-muted">{t.description}</p>
      <h4 className="m-0 mt-4 text-[13px] font-semibold text-ink">{t.pruneTitle}</h4>
      <div className="mt-2 flex flex-wrap gap-2">
        {PRUNE_OPTIONS.map(({ option, olderThanDays }) => {
          const label = t.pruneLabels[option];
          const isArmed = armed === option;
          // The armed button's text is the inverse ink: light on the light theme's deep red, dark on
          // the dark theme's bright one, where a light text could not be read.
          return (
            <button
              key={option}
              type="button"
              disabled={disabled}
              data-armed={isArmed ? '' : undefined}
              className={`ol-press inline-flex h-9 items-center gap-2 rounded-full border px-4 text-[13px] disabled:cursor-default disabled:opacity-50 ${
                isArmed ? 'border-recording bg-recording text-on-inverse' : 'border-line bg-sheet text-ink hover:bg-hover'
              }`}
              onClick={() => void click(option, olderThanDays)}
            >
              {running === option && <RingSpinner />}
              {isArmed ? `${label}: ${t.confirmSuffix}` : label}
            </button>
          );
        })}
      </div>
      {result && (
        <p key={result.n} className="ol-fade m-0 mt-3 text-[13px] text-body" role="status">
          {result.text}
        </p>
      )}
      {error && <p role="alert" className="m-0 mt-3 text-[13px] text-recording">{error}</p>}
    </div>
  );
}
