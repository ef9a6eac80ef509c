import { backend, errorMessage } from '../backend';

/**
 * What the fields of this window hold that is not stored yet, kept outside them: a field that goes
 * away (another tab, another meeting, the page closed) and comes back finds its text, and its open
 * choice, as the user left them. Each change is handed to the program at once, which keeps it in a
 * file beside the library that outlives a crash, a kill, the display going away and a quit on a
 * full disk; the drafts an earlier run left are read when the window starts, and each field offers
 * its own back. A draft is a plain value of its field's own shape, under a key that names the field
 * (and its meeting or folder).
 */
type Draft = unknown;

const held = new Map<string, Draft>();
/** Drafts an earlier run of the program left, not yet taken back or dropped by the user. */
const fromEarlierRun = new Set<string>();
/** The keys whose last hand-over the program could not store (a disk too full for the file to grow). */
const notKept = new Map<string, string>();
/** What the program was last given under each key; UNKNOWN after a hand-over that failed. */
const UNKNOWN = Symbol('unknown');
const sent = new Map<string, string | null | typeof UNKNOWN>();
let loading: Promise<void> | null = null;
/** Meetings deleted in this window. */
const deleted = new Set<string>();
const listeners = new Set<() => void>();

function tell() {
  for (const listener of [...listeners]) listener();
}

/** Reads the drafts an earlier run left (once per page); a program that keeps none reads as none. */
export function loadDrafts(): Promise<void> {
  if (!loading) {
    loading = backend.getDrafts().then(
      (drafts) => {
        for (const [key, text] of Object.entries(drafts ?? {})) {
          if (held.has(key)) continue;
          try {
            held.set(key, JSON.parse(text));
            fromEarlierRun.add(key);
            sent.set(key, text);
          } catch {
            console.error('[drafts]', `rascunho ilegível: ${key}`);
          }
        }
        tell();
      },
      (error: unknown) => console.error('[drafts]', error),
    );
  }
  return loading;
}

/** Called whenever the drafts read at the start have come, or a draft was taken back or dropped. */
export function onDraftsChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function draftOf<T>(key: string): T | undefined {
  return held.get(key) as T | undefined;
}

/** Whether the draft under `key` is one an earlier run left, which the user has not answered yet. */
export function leftByEarlierRun(key: string): boolean {
  return fromEarlierRun.has(key);
}

/** The keys of the drafts an earlier run left that begin with `prefix`. */
export function earlierRunKeys(prefix: string): string[] {
  return [...fromEarlierRun].filter((key) => key.startsWith(prefix));
}

/** The keys of the drafts held now that begin with `prefix`. */
export function draftKeys(prefix: string): string[] {
  return [...held.keys()].filter((key) => key.startsWith(prefix));
}

/** Whether every draft given so far is in the program's file (false: the last hand-over of one failed). */
export function draftsKept(): boolean {
  return notKept.size === 0;
}

/**
 * Puts `value` under `key` (null: the field holds nothing unsaved any more) and hands it to the
 * program. Answering an earlier run's draft (taking it back or dropping it) goes through here too.
 */
export function keepDraft(key: string, value: Draft | null) {
  if (value !== null && deleted.has(key.slice(key.indexOf('/') + 1))) return;
  const text = value === null ? null : JSON.stringify(value);
  // Given again as it came, an earlier run's draft is still that, unanswered.
  if (fromEarlierRun.has(key) && sent.get(key) === text) return;
  const wasEarlier = fromEarlierRun.delete(key);
  if (value === null) held.delete(key);
  else held.set(key, value);
  if (wasEarlier) tell();
  if (sent.get(key) === text || (text === null && !sent.has(key))) return;
  sent.set(key, text);
  backend.saveDraft(key, text).then(
    () => {
      if (sent.get(key) === text) notKept.delete(key);
    },
    (error: unknown) => {
      if (sent.get(key) !== text) return;
      notKept.set(key, errorMessage(error));
      // The program may hold it in memory and not in its file: the next change goes over whole.
      sent.set(key, UNKNOWN);
    },
  );
}

/** The keys of what is unsaved of the meeting `id` (its title, notes, transcript). */
export function meetingDraftKeys(id: string): string[] {
  return [...held.keys()].filter((key) => key.endsWith(`/${id}`));
}

/** A meeting the user deleted: nothing of it is kept any more, nor later. */
export function forgetMeeting(id: string) {
  deleted.add(id);
  for (const key of meetingDraftKeys(id)) keepDraft(key, null);
}

/** For tests of the page's parts: forgets every draft. */
export function forgetDrafts() {
  held.clear();
  fromEarlierRun.clear();
  notKept.clear();
  sent.clear();
  deleted.clear();
  loading = null;
}
