import { describe, expect, it } from 'vitest';
import type { SessionRecord } from '../../types';
import { READ_AT_ONCE, coalesced, createSessionFeed, withRecord, withRecords, withoutRecord, type ListUpdate } from './sessionFeed';

const record = (id: string, title = id, state: SessionRecord['state'] = 'done'): SessionRecord => ({ id, title, state });

interface Pending { ids: string[] | null; resolve: (value: unknown) => void; reject: (error: unknown) => void }

/** A program whose answers the test gives by hand, in the order the feed asked. */
function heldSource(library: Map<string, SessionRecord>) {
  const asked: Pending[] = [];
  const log: string[] = [];
  const hold = (ids: string[] | null) => new Promise<never>((resolve, reject) => {
    asked.push({ ids, resolve: resolve as (value: unknown) => void, reject });
  });
  const source = {
    listSessions: () => {
      log.push('list');
      return hold(null);
    },
    sessionRecords: (ids: string[]) => {
      log.push(`records ${ids.join(' ')}`);
      return hold(ids);
    },
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  /** Answers the oldest open request from the library (or with `error`), then lets the feed move on. */
  const answer = async (error?: unknown) => {
    const next = asked.shift();
    if (!next) throw new Error('nothing asked');
    if (error !== undefined) next.reject(error);
    else if (next.ids === null) next.resolve([...library.values()]);
    // As the program answers: the list's records of the ids, newest first; a meeting not there left out.
    else next.resolve([...library.values()].filter((r) => next.ids!.includes(r.id)).sort((a, b) => (a.id < b.id ? 1 : -1)));
    await flush();
  };
  return { source, asked, log, answer };
}

function listHolder(initial: SessionRecord[]) {
  const holder = { list: initial, updates: 0 };
  const apply = (update: ListUpdate) => {
    const next = update(holder.list);
    if (next !== holder.list) holder.updates += 1;
    holder.list = next;
  };
  return { holder, apply };
}

describe('meeting list kept by reads of the records named', () => {
  it('a burst of announcements is read with one read out at a time, the next taking every meeting named meanwhile once', async () => {
    const library = new Map(['20251212-100000-000', '20251211-100000-000', '20251210-100000-000'].map((id) => [id, record(id)]));
    const { source, asked, log, answer } = heldSource(library);
    const { holder, apply } = listHolder([...library.values()]);
    const feed = createSessionFeed(source, apply);

    feed.changed('20251212-100000-000');
    // An assistant moves the three meetings while the first read is out, each five times.
    for (let round = 0; round < 5; round++) {
      for (const id of library.keys()) feed.changed(id);
      expect(asked).toHaveLength(1);
    }
    while (asked.length > 0) {
      await answer();
      expect(asked.length).toBeLessThanOrEqual(1);
    }
    expect(log).toEqual(['records 20251212-100000-000', 'records 20251212-100000-000 20251211-100000-000 20251210-100000-000']);
    // Nothing a row shows changed: the list stays the very same.
    expect(holder.updates).toBe(0);
  });

  it('a pull\'s page of hundreds is read as their records, never the whole list, at most READ_AT_ONCE a read', async () => {
    const ids = Array.from({ length: READ_AT_ONCE + 2 }, (_, i) => `20251212-10${String(i).padStart(4, '0')}-000`)
      .sort().reverse();
    const library = new Map(ids.map((id) => [id, record(id, `new ${id}`)]));
    const { source, asked, log, answer } = heldSource(library);
    // Half the page is new to the window.
    const { holder, apply } = listHolder(ids.filter((_, i) => i % 2 === 0).map((id) => record(id)));
    const feed = createSessionFeed(source, apply);
    for (const id of ids) feed.changed(id);
    while (asked.length > 0) await answer();
    expect(log.map((line) => line.split(' ').length - 1)).toEqual([1, READ_AT_ONCE, 1]);
    expect(log.includes('list')).toBe(false);
    expect(holder.list.map((r) => r.title)).toEqual(ids.map((id) => `new ${id}`));
  });

  it('a changed meeting takes its row, a new one its place by id, one the answer leaves out leaves', async () => {
    const library = new Map(['20251212-100000-000', '20251210-100000-000', '20251209-100000-000'].map((id) => [id, record(id)]));
    const { source, log, answer } = heldSource(library);
    const { holder, apply } = listHolder([...library.values()]);
    const feed = createSessionFeed(source, apply);

    feed.changed('20251209-100000-000');
    library.set('20251212-100000-000', record('20251212-100000-000', 'Renamed', 'done'));
    library.set('20251211-090000-000', record('20251211-090000-000', 'Pulled'));
    library.delete('20251210-100000-000');
    feed.changed('20251212-100000-000');
    feed.changed('20251211-090000-000');
    feed.changed('20251210-100000-000');
    await answer();
    await answer();

    expect(holder.list.map((s) => [s.id, s.title])).toEqual([
      ['20251212-100000-000', 'Renamed'],
      ['20251211-090000-000', 'Pulled'],
      ['20251209-100000-000', '20251209-100000-000'],
    ]);
    expect(log).toEqual(['records 20251209-100000-000', 'records 20251212-100000-000 20251211-090000-000 20251210-100000-000']);
  });

  it('a failed read reads the whole list once, which covers the meetings named meanwhile', async () => {
    const library = new Map(['20251212-100000-000', '20251211-100000-000'].map((id) => [id, record(id, `new ${id}`)]));
    const { source, log, answer } = heldSource(library);
    const { holder, apply } = listHolder([record('20251212-100000-000'), record('20251211-100000-000')]);
    const feed = createSessionFeed(source, apply);
    feed.changed('20251212-100000-000');
    feed.changed('20251211-100000-000');
    await answer('disk error');
    await answer();
    expect(log).toEqual(['records 20251212-100000-000', 'list']);
    expect(holder.list.map((s) => s.title)).toEqual(['new 20251212-100000-000', 'new 20251211-100000-000']);
  });

  it('an empty answer (a shell without the program) changes nothing', async () => {
    const { source, asked } = heldSource(new Map());
    const { holder, apply } = listHolder([record('a')]);
    const feed = createSessionFeed(source, apply);
    feed.changed('a');
    asked.shift()!.resolve(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(holder.list.map((s) => s.id)).toEqual(['a']);
  });

  it('answers that arrive after the view went away change nothing', async () => {
    const { source, answer } = heldSource(new Map([['a', record('a', 'changed')]]));
    const { holder, apply } = listHolder([record('a')]);
    const feed = createSessionFeed(source, apply);
    feed.changed('a');
    feed.stop();
    await answer();
    expect(holder.list[0].title).toBe('a');
  });
});

describe('list edits', () => {
  const list = [record('20251212-100000-000'), record('20251210-100000-000')];
  it.each([
    ['newest', '20251213-080000-000', 0],
    ['between', '20251211-080000-000', 1],
    ['oldest', '20251201-080000-000', 2],
    // A legacy id of the same second sorts after the millisecond one, as the program lists them.
    ['legacy id of a listed second', '20251212-100000', 1],
  ])('a new meeting (%s) goes where its id falls', (_, id, place) => {
    expect(withRecord(list, record(id)).findIndex((s) => s.id === id)).toBe(place);
  });
  it('an unchanged record, or the removal of an absent one, keeps the same list', () => {
    expect(withRecord(list, record('20251212-100000-000'))).toBe(list);
    expect(withoutRecord(list, 'nope')).toBe(list);
    expect(withRecord(list, record('20251212-100000-000', 'x'))).not.toBe(list);
  });
  it('records read together: rows replaced in place, new ones where their ids fall, the ones left out gone', () => {
    const rows = [record('20251212-100000-000'), record('20251210-100000-000'), record('20251208-100000-000')];
    const next = withRecords(rows, ['20251213-080000-000', '20251212-100000-000', '20251210-100000-000', '20251209-080000-000', 'nope'],
      [record('20251209-080000-000'), record('20251213-080000-000'), record('20251212-100000-000', 'x'),
        record('20251201-080000-000')]);
    expect(next.map((s) => [s.id, s.title])).toEqual([
      ['20251213-080000-000', '20251213-080000-000'], ['20251212-100000-000', 'x'], ['20251209-080000-000', '20251209-080000-000'],
      ['20251208-100000-000', '20251208-100000-000']]);
    // A record the read did not ask for is not taken; nothing changed keeps the very list.
    expect(withRecords(rows, ['20251212-100000-000'], [...rows])).toBe(rows);
    expect(withRecords(rows, [], [record('20251213-080000-000')])).toBe(rows);
  });
});

describe('coalesced runs', () => {
  it('requests during a run make one more run, not one each', async () => {
    const releases: (() => void)[] = [];
    let runs = 0;
    const request = coalesced(() => {
      runs += 1;
      return new Promise<void>((resolve) => releases.push(resolve));
    });
    request();
    for (let i = 0; i < 100; i++) request();
    expect(runs).toBe(1);
    releases.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(runs).toBe(2);
    releases.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(runs).toBe(2);
    request();
    expect(runs).toBe(3);
  });
});
