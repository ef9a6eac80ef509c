import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../../backend';
import { useTexts } from '../../stores/language';

export type NotesSaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export const NOTES_SAVE_DELAY_MS = 800;

export interface PrivateNotesEditor {
  text: string;
  onChange: (text: string) => void;
  flush: () => void;
  statusText: string;
  failed: boolean;
}

/**
 * The private notes of one meeting with their autosave: 800 ms after the last change, at once when
 * the field is left or the editor goes away. An outside value replaces the field only while nothing
 * was typed since the last save. Key the caller by meeting id.
 */
export function usePrivateNotesEditor(id: string, outside: string | null, onSaved?: (text: string) => void): PrivateNotesEditor {
  const t = useTexts();
  const savedAction = useRef(onSaved);
  savedAction.current = onSaved;
  const [text, setText] = useState(outside ?? '');
  const [status, setStatus] = useState<NotesSaveStatus>('idle');
  const latest = useRef(outside ?? '');
  const known = useRef(outside ?? '');
  const timer = useRef<number | null>(null);

  const save = useCallback(
    (value: string) => {
      setStatus('saving');
      backend.updatePrivateNotes(id, value).then(
        () => {
          known.current = value;
          setStatus('saved');
          savedAction.current?.(value);
        },
        (error: unknown) => {
          console.error('[notes]', error);
          setStatus('error');
        },
      );
    },
    [id],
  );

  const flush = useCallback(() => {
    if (timer.current === null) return;
    window.clearTimeout(timer.current);
    timer.current = null;
    save(latest.current);
  }, [save]);

  const onChange = useCallback(
    (value: string) => {
      setText(value);
      latest.current = value;
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => {
        timer.current = null;
        save(value);
      }, NOTES_SAVE_DELAY_MS);
    },
    [save],
  );

  useEffect(() => {
    if (outside === null) return;
    if (latest.current === known.current) {
      latest.current = outside;
      setText(outside);
    }
    known.current = outside;
  }, [outside]);

  // Leaving (the page closes, the tab changes, the recording view is replaced) saves what waits.
  // So does the window going away: closing it hides or unloads the page without unmounting the
  // editor, and a quit may follow before the 800 ms are up.
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === 'hidden') flushRef.current();
    };
    const leaving = () => flushRef.current();
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('pagehide', leaving);
    return () => {
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('pagehide', leaving);
      flushRef.current();
    };
  }, []);

  const statusText =
    status === 'saving' ? t.session.notes.saving : status === 'saved' ? t.session.notes.saved : status === 'error' ? t.session.notes.saveError : '';
  return { text, onChange, flush, statusText, failed: status === 'error' };
}

/**
 * The notes tab of a meeting page: the outside value is the meeting detail's private notes, which
 * `onSaved` keeps current so that the tab shows the saved text when it is chosen again.
 */
export function PrivateNotesTab({ id, notes, onSaved }: { id: string; notes: string | null; onSaved?: (text: string) => void }) {
  const t = useTexts();
  const editor = usePrivateNotesEditor(id, notes, onSaved);
  return (
    <div className="flex w-full max-w-[680px] flex-col gap-3">
      <div className="flex items-baseline justify-between gap-4 text-[13px]">
        <span className="text-muted">{t.session.notes.help}</span>
        <span role="status" aria-live="polite" className={editor.failed ? 'text-recording' : 'text-faint'}>
          {editor.statusText}
        </span>
      </div>
      <textarea
        aria-label={t.session.notes.label}
        placeholder={t.session.notes.placeholder}
        spellCheck
        className="min-h-[320px] w-full resize-y rounded-2xl border border-line bg-sheet p-4 text-[15px] leading-relaxed text-body outline-none focus:border-accent-fg"
        value={editor.text}
        onChange={(event) => editor.onChange(event.target.value)}
        onBlur={editor.flush}
      />
    </div>
  );
}
