import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { backend, isConflict } from '../../backend';
import { ChoicePanel, type ChoicePick } from '../../fields';
import { useTexts } from '../../stores/language';
import { markUnsaved } from '../../stores/unsavedEdits';
import { bothNotes, mergeNotes } from './notesMerge';

export type NotesSaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export const NOTES_SAVE_DELAY_MS = 800;
/** After a failed save, how often the text is tried again (a full disk may get room any time). */
export const NOTES_RETRY_MS = 4000;

export type NotesChoice = ChoicePick;

export interface PrivateNotesEditor {
  text: string;
  onChange: (text: string) => void;
  flush: () => void;
  statusText: string;
  failed: boolean;
  /** Another writer's text that could not be joined with the user's, until the user chooses. */
  other: string | null;
  choose: (choice: NotesChoice) => void;
}

/**
 * The private notes of one meeting with their autosave: 800 ms after the last change, at once when
 * the field is left or the editor goes away. Each save is made against the text last read or
 * saved, so it never writes over another writer's change it has not seen: such a change (the
 * assistant's, another device's), whether it comes as a new outside value or as the refusal of a
 * save, is brought into the field with the user's text kept; where the two cannot be joined the
 * user is shown both and chooses. A failed save keeps the text and is tried again: on the next
 * change, on leaving the field, every few seconds, and when the program asks before quitting. Key
 * the caller by meeting id.
 */
export function usePrivateNotesEditor(
  id: string,
  outside: string | null,
  onSaved?: (text: string) => void,
  field?: RefObject<HTMLTextAreaElement | null>,
): PrivateNotesEditor {
  const t = useTexts();
  const savedAction = useRef(onSaved);
  savedAction.current = onSaved;
  const [text, setText] = useState(outside ?? '');
  const [status, setStatus] = useState<NotesSaveStatus>('idle');
  const [other, setOther] = useState<string | null>(null);
  // The text last typed (or brought in), and the stored text it is saved against.
  const latest = useRef(outside ?? '');
  const known = useRef(outside ?? '');
  const timer = useRef<number | null>(null);
  const inFlight = useRef(false);
  const again = useRef(false);
  const choosing = useRef<string | null>(null);
  const caret = useRef<[number, number] | null>(null);
  const self = useRef({});
  const saveRef = useRef<() => void>(() => undefined);
  const chooseRef = useRef<(choice: NotesChoice) => void>(() => undefined);

  // Asked to save at once (the program is quitting), two versions still waiting for a choice are
  // both kept.
  const track = useCallback(() => {
    const unsaved = latest.current !== known.current || choosing.current !== null;
    const now = () => (choosing.current !== null ? chooseRef.current('both') : saveRef.current());
    markUnsaved(self.current, unsaved ? now : null);
  }, []);

  // The field takes a new text; where the user types stays where it was in their own text.
  const show = (value: string, shift: number) => {
    const el = field?.current;
    if (el && document.activeElement === el) caret.current = [el.selectionStart + shift, el.selectionEnd + shift];
    latest.current = value;
    setText(value);
  };
  useLayoutEffect(() => {
    const el = field?.current;
    if (!caret.current || !el) return;
    el.setSelectionRange(caret.current[0], caret.current[1]);
    caret.current = null;
  }, [text, field]);

  /** Another writer's stored text; false while the user has to choose. */
  const bringIn = (theirs: string): boolean => {
    const base = known.current;
    known.current = theirs;
    if (choosing.current !== null) {
      choosing.current = theirs;
      setOther(theirs);
      return false;
    }
    const merge = mergeNotes(base, latest.current, theirs);
    if (merge.kind === 'both') {
      choosing.current = theirs;
      setOther(theirs);
      track();
      return false;
    }
    if (merge.text !== latest.current) show(merge.text, merge.shift);
    track();
    return true;
  };

  const save = () => {
    if (choosing.current !== null) return;
    if (inFlight.current) {
      again.current = true;
      return;
    }
    if (latest.current === known.current) {
      track();
      return;
    }
    const value = latest.current;
    const base = known.current;
    inFlight.current = true;
    setStatus('saving');
    const done = () => {
      inFlight.current = false;
      if (again.current) {
        again.current = false;
        saveRef.current();
      }
    };
    backend.updatePrivateNotes(id, value, base).then(
      (reply) => {
        if (isConflict(reply)) {
          // Joined, the text is saved again at once; else it waits for the user's choice.
          if (bringIn((reply as { notes: string }).notes)) again.current = true;
          done();
          return;
        }
        if (known.current === base) known.current = value;
        setStatus('saved');
        savedAction.current?.(value);
        track();
        done();
      },
      (error: unknown) => {
        console.error('[notes]', error);
        setStatus('error');
        track();
        again.current = false;
        done();
      },
    );
  };
  saveRef.current = save;

  const flush = useCallback(() => {
    if (timer.current !== null) {
      window.clearTimeout(timer.current);
      timer.current = null;
    }
    saveRef.current();
  }, []);

  const onChange = useCallback(
    (value: string) => {
      setText(value);
      latest.current = value;
      track();
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => {
        timer.current = null;
        saveRef.current();
      }, NOTES_SAVE_DELAY_MS);
    },
    [track],
  );

  const choose = useCallback((choice: NotesChoice) => {
    const theirs = choosing.current;
    if (theirs === null) return;
    choosing.current = null;
    setOther(null);
    const mine = latest.current;
    show(choice === 'both' ? bothNotes(mine, theirs) : choice === 'mine' ? mine : theirs, 0);
    track();
    saveRef.current();
  }, []);
  chooseRef.current = choose;

  // Weighed as the page commits the new value, not after it paints: a save answered in between
  // moves `known` past a text read before it, and that older text would then look like another
  // writer's change made over the user's, and replace the field.
  useLayoutEffect(() => {
    if (outside === null || outside === known.current) return;
    if (latest.current === known.current && choosing.current === null) {
      known.current = outside;
      latest.current = outside;
      setText(outside);
      return;
    }
    if (bringIn(outside)) saveRef.current();
  }, [outside]);

  // A failed save is tried again until one succeeds.
  useEffect(() => {
    if (status !== 'error') return;
    const retry = window.setInterval(() => saveRef.current(), NOTES_RETRY_MS);
    return () => window.clearInterval(retry);
  }, [status]);

  // Leaving (the page closes, the tab changes, the recording view is replaced) saves what waits.
  // So does the window going away: closing it hides or unloads the page without unmounting the
  // editor, and a quit may follow before the 800 ms are up. Quitting with the two versions still
  // waiting for a choice keeps both.
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    const leaving = () => flush();
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('pagehide', leaving);
    return () => {
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('pagehide', leaving);
      flush();
      if (latest.current === known.current && choosing.current === null) markUnsaved(self.current, null);
    };
  }, [flush]);

  const statusText =
    status === 'saving' ? t.session.notes.saving : status === 'saved' ? t.session.notes.saved : status === 'error' ? t.session.notes.saveError : '';
  return { text, onChange, flush, statusText, failed: status === 'error', other, choose };
}

/**
 * Another writer's notes that could not be joined with the user's: shown beside the field until
 * the user keeps both (theirs after the user's), keeps their own, or takes the other.
 */
export function NotesChoicePanel({ editor }: { editor: PrivateNotesEditor }) {
  const t = useTexts();
  const c = t.session.notes.conflict;
  if (editor.other === null) return null;
  return <ChoicePanel title={c.title} otherLabel={c.other} other={editor.other} labels={c} marker="notes" onChoose={editor.choose} />;
}

/**
 * The notes tab of a meeting page: the outside value is the meeting detail's private notes, which
 * `onSaved` keeps current so that the tab shows the saved text when it is chosen again.
 */
export function PrivateNotesTab({ id, notes, onSaved }: { id: string; notes: string | null; onSaved?: (text: string) => void }) {
  const t = useTexts();
  const field = useRef<HTMLTextAreaElement>(null);
  const editor = usePrivateNotesEditor(id, notes, onSaved, field);
  return (
    <div className="flex w-full max-w-[680px] flex-col gap-3">
      <div className="flex items-baseline justify-between gap-4 text-[13px]">
        <span className="text-muted">{t.session.notes.help}</span>
        <span role="status" aria-live="polite" className={editor.failed ? 'text-recording' : 'text-faint'}>
          {editor.statusText}
        </span>
      </div>
      <NotesChoicePanel editor={editor} />
      <textarea
        ref={field}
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
