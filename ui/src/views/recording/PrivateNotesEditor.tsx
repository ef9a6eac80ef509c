import { useCallback, useEffect, useLayoutEffect, useRef, useSyncExternalStore, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { backend, errorMessage, isConflict } from '../../backend';
import { ChoicePanel, useKeptSelection, type ChoicePick } from '../../fields';
import { draftOf, keepDraft, leftByEarlierRun } from '../../stores/drafts';
import { useTexts } from '../../stores/language';
import { markUnsaved, type SaveOutcome } from '../../stores/unsavedEdits';
import { DraftOffer } from '../session/DraftOffer';
import { bothNotes, mergeNotes } from './notesMerge';

export type NotesSaveStatus = 'idle' | 'saving' | 'saved' | 'error' | 'choosing';

export const NOTES_SAVE_DELAY_MS = 800;
/** After a failed save, how often the text is tried again (a full disk may get room any time). */
export const NOTES_RETRY_MS = 4000;

export type NotesChoice = ChoicePick;

/** What the notes field of one meeting holds beyond what is stored: kept as a draft while it does. */
interface NotesDraft {
  mine: string;
  base: string;
  other: string | null;
}

export const notesDraftKey = (id: string) => `notes/${id}`;

/**
 * The private notes of one meeting as the user edits them, outside any view: the field's text, the
 * stored text it is saved against, another writer's text waiting for the user's choice, and the
 * autosave (800 ms after the last change, at once when the field is left or the view goes away).
 * A view that goes away (another tab, another meeting) and comes back finds it as it was, choice
 * included; while it holds anything unsaved it is kept as a draft, which outlives the program too.
 * Each save is made against the stored text, so it never writes over another writer's change it
 * has not seen: such a change (the assistant's, another device's, an outside editor's), whether it
 * comes as a new stored text or as the refusal of a save, is brought into the field with the user's
 * text kept; where the two cannot be joined the user is shown both and chooses. A failed save keeps
 * the text and is tried again: on the next change, on leaving the field, every few seconds, and when
 * the program asks before quitting (both versions of an open choice are then kept).
 */
class NotesSession {
  latest: string;
  known: string;
  other: string | null;
  status: NotesSaveStatus = 'idle';
  /** An earlier run's draft shown back, until the user keeps or drops it. */
  offered: boolean;
  onSaved: ((text: string) => void) | undefined;
  private timer: number | null = null;
  private retry: number | null = null;
  private inFlight = false;
  private again = false;
  private snapshot: object = {};
  private readonly listeners = new Set<() => void>();

  constructor(readonly id: string, outside: string) {
    const draft = draftOf<NotesDraft>(notesDraftKey(id));
    this.latest = draft?.mine ?? outside;
    this.known = draft?.base ?? outside;
    this.other = draft?.other ?? null;
    this.offered = draft !== undefined && leftByEarlierRun(notesDraftKey(id)) && this.other === null;
    if (this.other !== null) this.status = 'choosing';
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  view = () => this.snapshot;

  private unsaved() {
    return this.latest !== this.known || this.other !== null;
  }

  /** Keeps the draft, and the program's count of unsaved editors, in step; then redraws the views. */
  private changed() {
    const unsaved = this.unsaved();
    keepDraft(notesDraftKey(this.id), unsaved ? { mine: this.latest, base: this.known, other: this.other } : null);
    markUnsaved(notesDraftKey(this.id), unsaved && !this.offered ? () => this.saveNow() : null);
    if (this.status === 'error' && this.retry === null) {
      this.retry = window.setInterval(() => this.save(), NOTES_RETRY_MS);
    } else if (this.status !== 'error' && this.retry !== null) {
      window.clearInterval(this.retry);
      this.retry = null;
    }
    this.snapshot = {};
    for (const listener of [...this.listeners]) listener();
  }

  /** Draws the views at once: a keystroke must not meet a field that still shows the text before. */
  private changedNow() {
    try {
      flushSync(() => this.changed());
    } catch {
      this.changed();
    }
  }

  /** Another writer's stored text; false while the user has to choose. */
  private bringIn(theirs: string): boolean {
    const base = this.known;
    this.known = theirs;
    if (this.other !== null) {
      this.other = theirs;
      return false;
    }
    const merge = mergeNotes(base, this.latest, theirs);
    if (merge.kind === 'both') {
      // The choice is the answer an earlier run's draft waits for.
      this.other = theirs;
      this.status = 'choosing';
      this.offered = false;
      return false;
    }
    this.latest = merge.text;
    return true;
  }

  /** The stored text as read again (the view's outside value). */
  outside(value: string | null) {
    if (value === null || value === this.known) return;
    if (!this.unsaved()) {
      // Nothing typed since: the stored text, an addition beside the user's text as it stands.
      const merge = mergeNotes(this.known, this.latest, value);
      this.known = value;
      this.latest = merge.kind === 'merged' ? merge.text : value;
      this.changed();
      if (this.latest !== this.known) this.save();
      return;
    }
    const joined = this.bringIn(value);
    this.changed();
    if (joined) this.save();
  }

  change(value: string) {
    this.latest = value;
    this.offered = false;
    if (this.timer !== null) window.clearTimeout(this.timer);
    this.timer = window.setTimeout(() => {
      this.timer = null;
      this.save();
    }, NOTES_SAVE_DELAY_MS);
    this.changed();
  }

  flush() {
    if (this.timer !== null) {
      window.clearTimeout(this.timer);
      this.timer = null;
    }
    this.save();
  }

  private save(): Promise<SaveOutcome> {
    if (this.other !== null || this.offered) return Promise.resolve(true);
    if (this.inFlight) {
      this.again = true;
      return Promise.resolve(true);
    }
    if (this.latest === this.known) return Promise.resolve(true);
    const value = this.latest;
    const base = this.known;
    this.inFlight = true;
    this.status = 'saving';
    this.changed();
    const done = () => {
      this.inFlight = false;
      if (this.again) {
        this.again = false;
        void this.save();
      }
    };
    return backend.updatePrivateNotes(this.id, value, base).then(
      (reply): SaveOutcome => {
        if (isConflict(reply)) {
          // Joined, the text is saved again at once; else it waits for the user's choice.
          if (this.bringIn((reply as { notes: string }).notes)) this.again = true;
          if (this.status === 'saving') this.status = 'idle';
          this.changedNow();
          done();
          return true;
        }
        if (this.known === base) this.known = value;
        this.status = 'saved';
        this.onSaved?.(value);
        this.changed();
        done();
        return true;
      },
      (error: unknown): SaveOutcome => {
        console.error('[notes]', error);
        this.status = 'error';
        this.again = false;
        this.changed();
        done();
        return errorMessage(error);
      },
    );
  }

  /** Saves what waits, now: asked by the program before it quits. Both versions of an open choice are kept. */
  saveNow(): Promise<SaveOutcome> {
    if (this.other !== null) this.choose('both');
    if (this.timer !== null) {
      window.clearTimeout(this.timer);
      this.timer = null;
    }
    return this.save();
  }

  choose(choice: NotesChoice) {
    const theirs = this.other;
    if (theirs === null) return;
    this.other = null;
    this.status = 'idle';
    const mine = this.latest;
    this.latest = choice === 'both' ? bothNotes(mine, theirs) : choice === 'mine' ? mine : theirs;
    this.changedNow();
    void this.save();
  }

  /** The answer to an earlier run's draft: saved now, or dropped for the stored text. */
  answerOffer(keep: boolean) {
    this.offered = false;
    if (!keep) this.latest = this.known;
    this.changedNow();
    if (keep) void this.save();
  }

  /** Every trace of the notes of a meeting the user deleted. */
  drop() {
    if (this.timer !== null) window.clearTimeout(this.timer);
    if (this.retry !== null) window.clearInterval(this.retry);
    this.timer = null;
    this.retry = null;
    this.latest = this.known;
    this.other = null;
    this.offered = false;
    this.status = 'idle';
    this.changed();
  }
}

const sessions = new Map<string, NotesSession>();

function notesSession(id: string, outside: string | null): NotesSession | null {
  let session = sessions.get(id);
  if (!session && outside !== null) {
    session = new NotesSession(id, outside);
    sessions.set(id, session);
  }
  return session ?? null;
}

/** The notes of a meeting deleted in this window: nothing of them is kept, saved or offered any more. */
export function dropNotes(id: string) {
  sessions.get(id)?.drop();
  sessions.delete(id);
}

/** For tests of the page's parts: forgets every meeting's notes. */
export function forgetNotesSessions() {
  sessions.clear();
}

export interface PrivateNotesEditor {
  text: string;
  onChange: (text: string) => void;
  flush: () => void;
  statusText: string;
  failed: boolean;
  /** Another writer's text that could not be joined with the user's, until the user chooses. */
  other: string | null;
  choose: (choice: NotesChoice) => void;
  /** An earlier run's draft shown back in the field, until the user keeps or drops it. */
  offered: boolean;
  answerOffer: (keep: boolean) => void;
}

const NO_SESSION = () => () => undefined;
const NOTHING = {};

/**
 * The notes of meeting `id` for a view: `outside` is the stored text as the view last read it (null
 * while it loads); `field` is kept where the user left its caret when another writer's change comes.
 */
export function usePrivateNotesEditor(
  id: string,
  outside: string | null,
  onSaved?: (text: string) => void,
  field?: RefObject<HTMLTextAreaElement | null>,
): PrivateNotesEditor {
  const t = useTexts();
  const session = notesSession(id, outside);
  useSyncExternalStore(session?.subscribe ?? NO_SESSION, session?.view ?? (() => NOTHING));
  if (session) session.onSaved = onSaved;

  // Weighed as the page commits the new value, not after it paints: a save answered in between
  // moves the stored text past a text read before it, which would then look like another writer's
  // change made over the user's.
  useLayoutEffect(() => {
    session?.outside(outside);
  }, [session, outside]);

  const fallback = useRef<HTMLTextAreaElement>(null);
  useKeptSelection(field ?? fallback, session?.latest ?? '');

  const flush = useCallback(() => sessions.get(id)?.flush(), [id]);
  // Leaving (the page closes, the tab changes, the recording view is replaced) saves what waits. So
  // does the window going away: closing it hides or unloads the page without unmounting the editor,
  // and a quit may follow before the 800 ms are up.
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('pagehide', flush);
    return () => {
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('pagehide', flush);
      flush();
    };
  }, [flush]);

  const status = session?.status ?? 'idle';
  const statusText = status === 'saving' ? t.session.notes.saving
    : status === 'saved' ? t.session.notes.saved
      : status === 'error' ? t.session.notes.saveError
        : status === 'choosing' ? t.session.notes.choosing : '';
  return {
    text: session?.latest ?? outside ?? '',
    onChange: (value) => session?.change(value),
    flush,
    statusText,
    failed: status === 'error',
    other: session?.other ?? null,
    choose: (choice) => session?.choose(choice),
    offered: session?.offered ?? false,
    answerOffer: (keep) => session?.answerOffer(keep),
  };
}

/**
 * Another writer's notes that could not be joined with the user's: shown beside the field until
 * the user keeps both (theirs after the user's), keeps their own, or takes the other. An earlier
 * run's draft shown back in the field is offered likewise: kept (saved) or dropped.
 */
export function NotesChoicePanel({ editor }: { editor: PrivateNotesEditor }) {
  const t = useTexts();
  const c = t.session.notes.conflict;
  if (editor.offered) return <DraftOffer marker="notes" onAnswer={editor.answerOffer} />;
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
