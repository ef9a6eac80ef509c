import { useEffect, useRef, useState } from 'react';
import { backend, errorText } from '../../backend';
import { CloseIcon, PlusIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import { corrections_to_rows, rows_to_corrections, type CorrectionRow } from './corrections';

export const CORRECTIONS_SAVE_DELAY_MS = 600;

export function CorrectionsEditor() {
  const t = useTexts().settings.transcription.corrections;
  const [rows, setRows] = useState<CorrectionRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  // The rows waiting for the timer; sent at once when the editor goes away, so a quick close keeps the last edit.
  const pending = useRef<CorrectionRow[] | null>(null);
  const timer = useRef<number | undefined>(undefined);

  const save = () => {
    window.clearTimeout(timer.current);
    const toSend = pending.current;
    pending.current = null;
    if (toSend === null) return;
    backend.updateCorrections(rows_to_corrections(toSend)).then(
      () => alive.current && setError(null),
      (failure: unknown) => alive.current && setError(errorText(failure)),
    );
  };

  useEffect(() => {
    alive.current = true;
    backend.getCorrections().then(
      (corrections) => {
        if (!alive.current) return;
        setRows(corrections_to_rows(corrections));
        setLoaded(true);
      },
      (failure: unknown) => alive.current && setError(errorText(failure)),
    );
    return () => {
      alive.current = false;
      save();
    };
    // The flush reads only refs.
  }, []);

  const change = (next: CorrectionRow[]) => {
    setRows(next);
    if (!loaded) return;
    pending.current = next;
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(save, CORRECTIONS_SAVE_DELAY_MS);
  };
  const edit = (index: number, side: keyof CorrectionRow, value: string) =>
    change(rows.map((row, i) => (i === index ? { ...row, [side]: value } : row)));

  return (
    <div>
      <div className="overflow-hidden rounded-xl border border-line bg-sheet">
        <div className="grid grid-cols-[1fr_20px_1fr_36px] gap-2 border-b border-line-soft px-3 py-2 font-mono text-[11px] uppercase tracking-wide text-faint">
          <span>{t.colFrom}</span>
          <span />
          <span>{t.colTo}</span>
          <span />
        </div>
        {rows.map((row, index) => (
          <div key={index} className="ol-row grid grid-cols-[1fr_20px_1fr_36px] items-center gap-2 px-3 py-1.5">
            <CorrectionField label={t.fromLabel(index + 1)} value={row.from} onChange={(v) => edit(index, 'from', v)} />
            <span aria-hidden="true" className="text-center text-faint">→</span>
            <CorrectionField label={t.toLabel(index + 1)} value={row.to} onChange={(v) => edit(index, 'to', v)} />
            <button
              type="button"
              className="ol-icon flex h-8 w-8 items-center justify-center rounded-lg"
              aria-label={t.removeLabel(index + 1)}
              title={t.removeLabel(index + 1)}
              onClick={() => change(rows.filter((_, i) => i !== index))}
            >
              <CloseIcon size={14} />
            </button>
          </div>
        ))}
      </div>
      <button
        type="button"
        className="ol-press mt-3 inline-flex items-center gap-1.5 rounded-full border border-line bg-sheet px-3 py-1.5 text-[13px] text-ink hover:bg-hover"
        onClick={() => change([...rows, { from: '', to: '' }])}
      >
        <PlusIcon size={14} />
        {t.add}
      </button>
      {error && <p role="alert" className="m-0 mt-2 text-[13px] text-recording">{error}</p>}
    </div>
  );
}

function CorrectionField({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  return (
    <input
      className="min-w-0 rounded-md border border-line bg-transparent px-2 py-1.5 text-[14px] text-ink"
      aria-label={label}
      spellCheck={false}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
