import type { SessionDetail, SessionRecord } from '../../types';

// The main window's meeting list, kept current at the cost of what changed: the whole list is read
// once (and again only after a failure that leaves the window unsure of it); afterwards each
// meeting the program names as changed is read alone and its row replaced, added or dropped.
// Reads go out one at a time, and a meeting named again while a read is under way is read once
// more, not once per announcement: a burst of changes costs one read per meeting, and a command of
// the user's waits behind one read at most, not behind a queue of them. More meetings waiting than
// BURST_OVER (a pull's page, hundreds at once) are read as the whole list once: a meeting's read
// carries its whole transcript, and hundreds of them would keep the window busy for minutes.

/** The record fields a meeting detail carries, in the record's own order. */
const RECORD_KEYS = [
  'id', 'title', 'state', 'started_at', 'ended_at', 'duration_seconds', 'has_summary', 'summary_backend', 'summary',
  'error', 'progress', 'failed_pieces',
] as const;

/** The meeting's record out of its detail, without the transcript and notes the list never shows. */
export function recordOfDetail(detail: SessionDetail): SessionRecord {
  const record: { [k: string]: unknown } = {};
  for (const key of RECORD_KEYS) if (key in detail) record[key] = detail[key];
  return record as SessionRecord;
}

function sameRecord(a: SessionRecord, b: SessionRecord): boolean {
  for (const key of RECORD_KEYS) {
    if (JSON.stringify(a[key] ?? null) !== JSON.stringify(b[key] ?? null)) return false;
  }
  return true;
}

/**
 * The list with `record` in its place: replacing the meeting of the same id, or added where its id
 * falls (newest id first, as the program lists them). The same list when nothing a reader could see
 * changed, so that an announcement that changed no record draws nothing.
 */
export function withRecord(list: SessionRecord[], record: SessionRecord): SessionRecord[] {
  const at = list.findIndex((s) => s.id === record.id);
  if (at >= 0) {
    if (sameRecord(list[at], record)) return list;
    const next = list.slice();
    next[at] = record;
    return next;
  }
  let place = list.findIndex((s) => s.id < record.id);
  if (place < 0) place = list.length;
  return [...list.slice(0, place), record, ...list.slice(place)];
}

export function withoutRecord(list: SessionRecord[], id: string): SessionRecord[] {
  return list.some((s) => s.id === id) ? list.filter((s) => s.id !== id) : list;
}

/** Whether a failed read of meeting `id` says that the meeting is not there (in either language). */
export function isMissingMeeting(error: unknown, id: string): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text === `Sessão '${id}' não encontrada.` || text === `Session '${id}' not found.`;
}

export interface FeedSource {
  listSessions(): Promise<SessionRecord[] | null>;
  getSession(id: string): Promise<SessionDetail>;
}

export type ListUpdate = (list: SessionRecord[]) => SessionRecord[];

export interface SessionFeed {
  /** The meeting may have changed (or gone): read it again. */
  changed(id: string): void;
  /** The meeting is gone (deleted here): its row leaves at once, without a read. */
  removed(id: string): void;
  /** Read the whole list again. */
  relist(): void;
  /** Drops what is pending and ignores answers still under way (the view went away). */
  stop(): void;
}

/** More meetings waiting than this are read with the whole list. */
export const BURST_OVER = 50;

export function createSessionFeed(source: FeedSource, apply: (update: ListUpdate) => void): SessionFeed {
  const pending = new Set<string>();
  let wholeList = false;
  let running = false;
  let stopped = false;

  const readOne = async (id: string) => {
    try {
      const detail = await source.getSession(id);
      if (stopped) return;
      // An empty answer (a shell without the program) says nothing about the meeting.
      if (detail && typeof detail === 'object') apply((list) => withRecord(list, recordOfDetail(detail)));
    } catch (error) {
      if (stopped) return;
      if (isMissingMeeting(error, id)) apply((list) => withoutRecord(list, id));
      // Any other failure leaves the row in doubt: the whole list settles it.
      else wholeList = true;
    }
  };
  const readAll = async () => {
    try {
      const list = await source.listSessions();
      if (!stopped) apply(() => list ?? []);
    } catch {
      // A failing list keeps the old one.
    }
  };

  const drain = async () => {
    if (running) return;
    running = true;
    try {
      while (!stopped && (wholeList || pending.size > 0)) {
        if (wholeList || pending.size > BURST_OVER) {
          wholeList = false;
          // The whole list brings every meeting named so far.
          pending.clear();
          await readAll();
        } else {
          const id = pending.values().next().value as string;
          pending.delete(id);
          await readOne(id);
        }
      }
    } finally {
      running = false;
    }
  };

  return {
    changed(id) {
      if (stopped || !id) return;
      pending.add(id);
      void drain();
    },
    removed(id) {
      if (stopped) return;
      pending.delete(id);
      apply((list) => withoutRecord(list, id));
    },
    relist() {
      if (stopped) return;
      wholeList = true;
      void drain();
    },
    stop() {
      stopped = true;
      pending.clear();
    },
  };
}

/**
 * Runs `task` one at a time: a request while it runs makes one more run after it, however many
 * requests came (the folder list, which an assistant's burst of moves announces once per move).
 */
export function coalesced(task: () => Promise<void>): () => void {
  let running = false;
  let again = false;
  const run = async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await task();
      } while (again);
    } finally {
      running = false;
    }
  };
  return () => void run();
}
