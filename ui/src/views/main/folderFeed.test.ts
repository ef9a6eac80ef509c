import { describe, expect, it, vi } from 'vitest';
import type { Folder, FolderUpdate } from '../../types';
import { NO_FOLDERS, createFolderFeed, withFolders, type HeldFolders } from './folderFeed';
import { sameFoldersFor } from './SteadySessionPage';

const tagOf = (ids: readonly string[]) => ids.join('|');
const folder = (id: string, title: string, session_ids: string[]): Folder => ({ id, title, description: '', created_at: 1, session_ids });

/** The program's answer for what the window holds, as list_folders_changed gives it. */
function answer(folders: Folder[], known: Record<string, string>): FolderUpdate[] {
  return folders.map(({ session_ids, ...rest }) => {
    const members = tagOf(session_ids);
    return known[rest.id] === members ? { ...rest, members } : { ...rest, session_ids: [...session_ids], members };
  });
}

const heldOf = (folders: Folder[]): HeldFolders => ({ folders, tags: new Map(folders.map((f) => [f.id, tagOf(f.session_ids)])) });

describe('folder list kept by reads of the members that changed', () => {
  const a = folder('fld-a', 'Clientes', ['m1', 'm2']);
  const b = folder('fld-b', 'Equipe', ['m3']);
  const c = folder('fld-c', 'Vazia', []);

  it('keeps each folder nothing of which changed, and the list when no folder changed', () => {
    const held = heldOf([a, b, c]);
    const known = Object.fromEntries(held.tags);
    const same = withFolders(held, answer([a, b, c], known));
    expect(same?.folders).toBe(held.folders);

    // A meeting moved from b into a, and c renamed: only those are new, with the members each has.
    const moved = [folder('fld-a', 'Clientes', ['m1', 'm2', 'm3']), folder('fld-b', 'Equipe', []), folder('fld-c', 'Nova', [])];
    const reply = answer(moved, known);
    expect(reply.map((f) => f.session_ids)).toEqual([['m1', 'm2', 'm3'], [], undefined]);
    const next = withFolders(held, reply)!;
    expect(next.folders).toEqual(moved);
    expect(next.folders[2].session_ids).toBe(c.session_ids);
    expect(next.tags.get('fld-a')).toBe('m1|m2|m3');

    // Gone, added and reordered folders make a new list; a folder whose members come again unchanged stays.
    const reordered = withFolders(held, answer([b, a], {}))!;
    expect(reordered.folders).toEqual([b, a]);
    expect(reordered.folders[0]).toBe(b);
    expect([...reordered.tags.keys()]).toEqual(['fld-b', 'fld-a']);
  });

  it('asks for the whole list when an answer leaves out members the window does not hold as tagged', () => {
    const held = heldOf([a]);
    // Tagged otherwise than the window holds, or never held.
    expect(withFolders(held, [{ ...a, session_ids: undefined, members: 'other' }])).toBeNull();
    expect(withFolders(held, [{ ...b, session_ids: undefined, members: tagOf(b.session_ids) }])).toBeNull();
    expect(withFolders(NO_FOLDERS, [{ ...a, session_ids: undefined, members: tagOf(a.session_ids) }])).toBeNull();
  });

  it('reads with the tags it holds, one read out at a time, and shows only what changed', async () => {
    let folders = [a, b, c];
    const asked: Record<string, string>[] = [];
    const waiting: (() => void)[] = [];
    const source = {
      foldersChanged: (known: Record<string, string>) => {
        asked.push(known);
        const reply = answer(folders, known);
        return new Promise<FolderUpdate[]>((resolve) => waiting.push(() => resolve(reply)));
      },
    };
    const shown: Folder[][] = [];
    const feed = createFolderFeed(source, (list) => shown.push(list));
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    const release = async () => {
      waiting.shift()!();
      await flush();
    };

    feed.changed();
    await release();
    expect(asked).toEqual([{}]);
    expect(shown).toEqual([[a, b, c]]);

    // An assistant's burst of moves into a while a read is out: one more read after it, with the tags.
    folders = [folder('fld-a', 'Clientes', ['m1', 'm2', 'm9']), b, c];
    feed.changed();
    for (let i = 0; i < 20; i++) feed.changed();
    await release();
    await release();
    expect(asked.slice(1)).toEqual([{ 'fld-a': 'm1|m2', 'fld-b': 'm3', 'fld-c': '' }, { 'fld-a': 'm1|m2|m9', 'fld-b': 'm3', 'fld-c': '' }]);
    expect(shown.length).toBe(2);
    expect(shown[1][0].session_ids).toEqual(['m1', 'm2', 'm9']);
    expect(shown[1][1]).toBe(shown[0][1]);
    expect(waiting.length).toBe(0);
  });

  it('reads the whole list after an answer without members it lacks, keeps the list over a failure, and stops', async () => {
    const replies: ((known: Record<string, string>) => Promise<FolderUpdate[] | null>)[] = [
      async () => answer([a], {}),
      // A program that leaves out a's members though the window holds other ones.
      async () => [{ ...a, session_ids: undefined, members: 'x' }],
      async () => [{ ...a, title: 'Clientes 2', members: 'x', session_ids: ['m7'] }],
      async () => {
        throw new Error('no program');
      },
    ];
    const asked: Record<string, string>[] = [];
    const source = { foldersChanged: (known: Record<string, string>) => {
      asked.push(known);
      return replies.shift()!(known);
    } };
    const shown: Folder[][] = [];
    const feed = createFolderFeed(source, (list) => shown.push(list));
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});

    feed.changed();
    await flush();
    feed.changed();
    await flush();
    expect(asked).toEqual([{}, { 'fld-a': 'm1|m2' }, {}]);
    expect(shown.at(-1)).toEqual([{ ...a, title: 'Clientes 2', session_ids: ['m7'] }]);

    // A failing read keeps what is shown; the next one names what is held.
    feed.changed();
    await flush();
    expect(shown.length).toBe(2);
    expect(quiet).toHaveBeenCalled();
    quiet.mockRestore();

    // Stopped: an answer still under way shows nothing, and no read starts.
    let late: (reply: FolderUpdate[]) => void = () => {};
    replies.push(() => new Promise((resolve) => {
      late = resolve;
    }));
    feed.changed();
    feed.stop();
    late(answer([b], {}));
    await flush();
    feed.changed();
    await flush();
    expect(asked.length).toBe(5);
    expect(asked[4]).toEqual({ 'fld-a': 'x' });
    expect(shown.length).toBe(2);
  });
});

describe('the meeting page drawn again for its own folders only', () => {
  const m = 'm1';
  const a = folder('fld-a', 'Clientes', [m, 'm2']);
  const b = folder('fld-b', 'Equipe', ['m3']);
  it.each<[string, Folder[], boolean]>([
    ['the same list', [a, b], true],
    ['another meeting moved into b', [a, { ...b, session_ids: ['m3', 'm4'] }], true],
    ['another meeting moved out of a', [{ ...a, session_ids: [m] }, b], true],
    ['b described otherwise', [a, { ...b, description: 'nova' }], true],
    ['the meeting moved into b', [a, { ...b, session_ids: ['m3', m] }], false],
    ['the meeting moved out of a', [{ ...a, session_ids: ['m2'] }, b], false],
    ['b renamed', [a, { ...b, title: 'Time' }], false],
    ['the folders reordered', [b, a], false],
    ['a folder created', [a, b, folder('fld-c', 'Nova', [])], false],
    ['a deleted', [b], false],
  ])('%s', (_, next, same) => {
    expect(sameFoldersFor(m, [a, b], next)).toBe(same);
  });
});
