import { useEffect, useId, useRef } from 'react';
import { useExitDelay } from '../../hooks';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_DIALOG } from '../../transitions';
import type { SetAsideNote } from '../../types';
import { DIALOG_ACTION, DIALOG_TITLE, DialogLayer } from './ConfirmDialog';

/**
 * What the program set aside (at the start, or later while running), in the window's language: one
 * line per thing, where it stood, what it was and where it is now, and what the user can do. Shown
 * while `notes` is not empty; more notes that come while it shows join the list.
 */
export function SetAsideDialog({ notes, onClose }: { notes: SetAsideNote[]; onClose: () => void }) {
  const t = useTexts();
  const texts = t.app.setAside;
  const { value, exiting } = useExitDelay(notes.length > 0 ? notes : null, EXIT_DELAY_DIALOG);
  const titleId = useId();
  const bodyId = useId();
  const okRef = useRef<HTMLButtonElement>(null);
  const open = notes.length > 0;

  useEffect(() => {
    if (!open) return;
    okRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, onClose]);

  if (!value) return null;
  return (
    <DialogLayer role="alertdialog" labelledBy={titleId} describedBy={bodyId} exiting={exiting}>
      <div data-set-aside="">
        <h2 id={titleId} className={DIALOG_TITLE}>
          {texts.title}
        </h2>
        <p id={bodyId} className="mb-0 mt-2 text-[14px] text-muted">
          {texts.body}
        </p>
        <ul className="mb-0 mt-3 max-h-[200px] list-none overflow-auto p-0 font-mono text-[12px] text-ink [overflow-wrap:anywhere]">
          {value.map((note, i) => (
            <li key={`${i}:${note.path}`} className="py-0.5">
              {texts.line(note.path, texts.what(note.kind, note.uid, note.target), note.aside)}
            </li>
          ))}
        </ul>
        <p className="mb-0 mt-3 text-[14px] text-muted">{texts.advice}</p>
        <div className="mt-6 flex justify-end">
          <button ref={okRef} type="button" className={DIALOG_ACTION} onClick={onClose} disabled={exiting}>
            {texts.ok}
          </button>
        </div>
      </div>
    </DialogLayer>
  );
}
