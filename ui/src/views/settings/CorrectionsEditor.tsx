import { useEffect, useRef, useState } from 'react';
import { backend, errorMessage, errorText } from '../../backend';
import { CloseIcon, PlusIcon } from '../../icons';
import { draftOf, keepDraft, leftByEarlierRun } from '../../stores/drafts';
import { useTexts } from '../../stores/language';
import { markUnsaved, type SaveOutcome } from '../../stores/unsavedEdits';
import { DraftOffer } from '../session/DraftOffer';
import { corrections_to_rows, rows_to_corrections, type CorrectionRow } from './corrections';

export const CORRECTIONS_SAVE_DELAY_MS = 600;

/** The rows typed and not stored yet, kept as a draft. */
const DRAFT_KEY = 'corrections';

export function CorrectionsEditor() {
  const t = useTexts().settings.transcription.corrections;
  const [rows, setRows] = useState<CorrectionRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Rows an earlier run of the program left unsaved, shown back until kept or dropped.
  const [offered, setOffered] = useState(false);
  const stored = useRef<CorrectionRow[]>([]);
  const alive = useRef(true);
  // The rows waiting for the timer; sent at once when the editor goes away, so a quick close keeps
  // the last edit, and by Quit. A failed save keeps them waiting.
  const pending = useRef<CorrectionRow[] | null>(null);
  const timer = useRef<number | undefined>(undefined);

  const waiting = (rows: CorrectionRow[] | null) => {
    pending.current = rows;
    keepDraft(DRAFT_KEY, rows === null ? null : { rows });
    markUnsaved(DRAFT_KEY, rows === null ? null : () => save());
  };

  const save = (): Promise<SaveOutcome> => {
    window.clearTimeout(timer.current);
    const toSend = pending.current;
    if (toSend === null) return Promise.resolve(true);
    return backend.updateCorrections(rows_to_corrections(toSend)).then(
      (): SaveOutcome => {
        if (pending.current === toSend) waiting(null);
        stored.current = toSend;
        if (alive.current) setError(null);
        return true;
      },
      (failure: unknown): SaveOutcome => {
        if (alive.current) setError(errorText(failure));
        return errorMessage(failure);
      },
    );
  };

  useEffect(() => {
    alive.current = true;
    backend.getCorrections().then(
      (corrections) => {
        if (!alive.current) return;
        stored.current = corrections_to_rows(corrections);
        const held = draftOf<{ rows: CorrectionRow[] }>(DRAFT_KEY);
        setRows(held?.rows ?? stored.current);
        setLoaded(true);
        if (!held) return;
        // This run's (a save that failed, the page closed meanwhile) goes out again; an earlier run's is offered.
        if (leftByEarlierRun(DRAFT_KEY)) setOffered(true);
        else {
          waiting(held.rows);
          void save();
        }
      },
      (failure: unknown) => alive.current && setError(errorText(failure)),
    );
    return () => {
      alive.current = false;
      void save();
    };
    // The flush reads only refs.
  }, []);

  const change = (next: CorrectionRow[]) => {
    setRows(next);
    setOffered(false);
    if (!loaded) return;
    waiting(next);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => void save(), CORRECTIONS_SAVE_DELAY_MS);
  };
  const answerOffer = (keep: boolean) => {
    setOffered(false);
    const held = draftOf<{ rows: CorrectionRow[] }>(DRAFT_KEY);
    if (keep && held) {
      waiting(held.rows);
      void save();
    } else {
      waiting(null);
      setRows(stored.current);
    }
  };
  const edit = (index: number, side: keyof CorrectionRow, value: string) =>
    change(rows.map((row, i) => (i === index ? { ...row, [side]: value } : row)));

  return (
    <div>
      {offered && <div className="mb-3"><DraftOffer marker="corrections" onAnswer={answerOffer} /></div>}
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
