import type { SessionRecord } from '../../types';

// The main window's meeting list, kept current at the cost of what changed: the whole list is read
// once (and again only after a failure that leaves the window unsure of it); afterwards the records
// of the meetings the program names as changed are read, and their rows replaced, added or dropped.
// One read is out at a time, and it takes every meeting named until then (up to READ_AT_ONCE): a
// burst of changes, or a pull's page of hundreds, costs a read or two of the records named, never
// the whole list, and a command of the user's waits behind one such read at most.

/** The record fields the list shows, in the record's own order. */
const RECORD_KEYS = [
  'id', 'title', 'state', 'started_at', 'ended_at', 'duration_seconds', 'has_summary', 'summary_backend', 'summary',
  'error', 'progress', 'failed_pieces',
] as const;

function sameRecord(a: SessionRecord, b: SessionRecord): boolean {
  for (const key of RECORD_KEYS) {
    if (JSON.stringify(a[key] ?? null) !== JSON.stringify(b[key] ?? null)) return false;
  }
  return true;
}

/** Where a meeting of `id` goes in `list`: before the first older id (newest id first, as the program lists them). */
function placeOf(list: SessionRecord[], id: string): number {
  const place = list.findIndex((s) => s.id < id);
  return place < 0 ? list.length : place;
}

/**
 * The list with `record` in its place: replacing the meeting of the same id, or added where its id
 * falls. The same list when nothing a reader could see changed, so that an announcement that
 * changed no record draws nothing.
 */
export function withRecord(list: SessionRecord[], record: SessionRecord): SessionRecord[] {
  return withRecords(list, [record.id], [record]);
}

export function withoutRecord(list: SessionRecord[], id: string): SessionRecord[] {
  return list.some((s) => s.id === id) ? list.filter((s) => s.id !== id) : list;
}

/**
 * The list after a read of the records of `ids` answered `records`: each of them replaces its row or
 * takes its place, and a meeting asked for that the answer leaves out leaves the list. The same list
 * when nothing a reader could see changed.
 */
export function withRecords(list: SessionRecord[], ids: readonly string[], records: readonly SessionRecord[]): SessionRecord[] {
  const asked = new Set(ids);
  const answered = new Map<string, SessionRecord>();
  for (const record of records) if (asked.has(record.id)) answered.set(record.id, record);
  let changed = false;
  const next: SessionRecord[] = [];
  for (const row of list) {
    if (!asked.has(row.id)) {
      next.push(row);
      continue;
    }
    const record = answered.get(row.id);
    if (!record) {
      changed = true;
      continue;
    }
    answered.delete(row.id);
    if (sameRecord(row, record)) next.push(row);
    else {
      next.push(record);
      changed = true;
    }
  }
  for (const record of answered.values()) {
    next.splice(placeOf(next, record.id), 0, record);
    changed = true;
  }
  return changed ? next : list;
}

export interface FeedSource {
  listSessions(): Promise<SessionRecord[] | null>;
  /** The list's records of `ids`; a meeting it leaves out is not in the list. */
  sessionRecords(ids: string[]): Promise<SessionRecord[] | null>;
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

/** The most meetings one read asks for; more waiting go in the reads after it. */
export const READ_AT_ONCE = 500;

export function createSessionFeed(source: FeedSource, apply: (update: ListUpdate) => void): SessionFeed {
  const pending = new Set<string>();
  let wholeList = false;
  let running = false;
  let stopped = false;

  const readSome = async (ids: string[]) => {
    try {
      const records = await source.sessionRecords(ids);
      if (stopped) return;
      // An empty answer (a shell without the program) says nothing about the meetings.
      if (Array.isArray(records)) apply((list) => withRecords(list, ids, records));
    } catch {
      // A failed read leaves the rows in doubt: the whole list settles them.
      if (!stopped) wholeList = true;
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
        if (wholeList) {
          wholeList = false;
          // The whole list brings every meeting named so far.
          pending.clear();
          await readAll();
        } else {
          const ids: string[] = [];
          for (const id of pending) {
            if (ids.length === READ_AT_ONCE) break;
            ids.push(id);
          }
          for (const id of ids) pending.delete(id);
          await readSome(ids);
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
