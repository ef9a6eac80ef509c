import type { Folder, FolderUpdate } from '../../types';
import { coalesced } from './sessionFeed';

// The main window's folder list, kept current at the cost of what changed: each read names the
// tag of every folder's members as the window holds them, and the program sends the member ids
// only of the folders whose members differ (an assistant's move: the one folder it changed), the
// rest of each folder (title, order) always. Reads run one at a time; an announcement while one is
// out makes one more after it, however many came.

/** What the window holds: the folders, and the tag of each one's members as last read. */
export interface HeldFolders {
  folders: Folder[];
  tags: ReadonlyMap<string, string>;
}

export const NO_FOLDERS: HeldFolders = { folders: [], tags: new Map() };

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/**
 * The folders after a read that answered `reply`, or null when the reply leaves out the members of
 * a folder whose tag the window did not hold as the reply's (then the window reads them whole).
 * A folder nothing of which changed stays the same object, and the list the same list when no
 * folder changed, so that an announcement that changed nothing draws nothing.
 */
export function withFolders(held: HeldFolders, reply: readonly FolderUpdate[]): HeldFolders | null {
  const before = new Map(held.folders.map((folder) => [folder.id, folder]));
  const tags = new Map<string, string>();
  const folders: Folder[] = [];
  let changed = reply.length !== held.folders.length;
  for (const update of reply) {
    const prior = before.get(update.id);
    const kept = prior !== undefined && held.tags.get(update.id) === update.members ? prior.session_ids : undefined;
    const ids = update.session_ids ?? kept;
    if (ids === undefined) return null;
    const { members, ...fields } = update;
    const next: Folder = { ...fields, session_ids: ids };
    const same = prior !== undefined && prior.title === next.title && (prior.description ?? null) === (next.description ?? null)
      && prior.created_at === next.created_at && (ids === prior.session_ids || sameIds(ids, prior.session_ids));
    const folder = same ? prior : next;
    if (folder !== held.folders[folders.length]) changed = true;
    folders.push(folder);
    tags.set(update.id, members);
  }
  return { folders: changed ? folders : held.folders, tags };
}

export interface FolderSource {
  /** Every folder, with the members of those whose tag `known` (folder id → tag) does not hold. */
  foldersChanged(known: Record<string, string>): Promise<FolderUpdate[] | null>;
}

export interface FolderFeed {
  /** The folders may have changed: read them again. */
  changed(): void;
  /** Ignores answers still under way (the view went away). */
  stop(): void;
}

export function createFolderFeed(source: FolderSource, apply: (folders: Folder[]) => void): FolderFeed {
  let held = NO_FOLDERS;
  let stopped = false;
  const read = async () => {
    // What the window holds; read whole when an answer left out members it did not hold.
    for (const known of [Object.fromEntries(held.tags), {}]) {
      // An empty answer (a shell without the program) lists no folders.
      const next = withFolders(held, (await source.foldersChanged(known)) ?? []);
      if (stopped) return;
      if (next === null) continue;
      if (next.folders !== held.folders) apply(next.folders);
      held = next;
      return;
    }
    throw new Error('the folders came without their members');
  };
  const changed = coalesced(() => read().catch((error: unknown) => console.error('[folders]', error)));
  return {
    changed: () => {
      if (!stopped) changed();
    },
    stop() {
      stopped = true;
    },
  };
}
