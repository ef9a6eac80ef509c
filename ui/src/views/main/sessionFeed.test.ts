import { describe, expect, it } from 'vitest';
import type { SessionDetail, SessionRecord } from '../../types';
import { BURST_OVER, coalesced, createSessionFeed, isMissingMeeting, withRecord, withoutRecord, type ListUpdate } from './sessionFeed';

const record = (id: string, title = id, state: SessionRecord['state'] = 'done'): SessionRecord => ({ id, title, state });
const detailOf = (r: SessionRecord): SessionDetail => ({
  ...r, note_markdown: 'x'.repeat(100), transcript: 'long', segments: [{ start: 0, end: 1, speaker: 'Você', text: 'oi' }],
  audio_channels: [], participants: [], private_notes: 'mine',
});

interface Pending { id: string | null; resolve: (value: unknown) => void; reject: (error: unknown) => void }

/** A program whose answers the test gives by hand, in the order the feed asked. */
function heldSource(library: Map<string, SessionRecord>) {
  const asked: Pending[] = [];
  const log: string[] = [];
  const hold = (id: string | null) => new Promise<never>((resolve, reject) => {
    asked.push({ id, resolve: resolve as (value: unknown) => void, reject });
  });
  const source = {
    listSessions: () => {
      log.push('list');
      return hold(null);
    },
    getSession: (id: string) => {
      log.push(`get ${id}`);
      return hold(id);
    },
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  /** Answers the oldest open request from the library (or with `error`), then lets the feed move on. */
  const answer = async (error?: unknown) => {
    const next = asked.shift();
    if (!next) throw new Error('nothing asked');
    if (error !== undefined) next.reject(error);
    else if (next.id === null) next.resolve([...library.values()]);
    else {
      const found = library.get(next.id);
      if (found) next.resolve(detailOf(found));
      else next.reject(`Sessão '${next.id}' não encontrada.`);
    }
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

describe('meeting list kept by single reads', () => {
  it('a burst of announcements reads each meeting once more, one read at a time, and never the whole list', async () => {
    const library = new Map(['20251212-100000-000', '20251211-100000-000', '20251210-100000-000'].map((id) => [id, record(id)]));
    const { source, asked, log, answer } = heldSource(library);
    const { holder, apply } = listHolder([...library.values()]);
    const feed = createSessionFeed(source, apply);

    feed.changed('20251212-100000-000');
    // An assistant moves the three meetings while the first read is out, the first one twice.
    for (let round = 0; round < 5; round++) {
      for (const id of library.keys()) feed.changed(id);
      expect(asked).toHaveLength(1);
    }
    while (asked.length > 0) {
      await answer();
      expect(asked.length).toBeLessThanOrEqual(1);
    }
    expect(log).toEqual(['get 20251212-100000-000', 'get 20251212-100000-000', 'get 20251211-100000-000',
      'get 20251210-100000-000']);
    // Nothing a row shows changed: the list stays the very same.
    expect(holder.updates).toBe(0);
  });

  it('more meetings waiting than single reads are worth are read as the whole list once', async () => {
    for (const [waiting, reads] of [[BURST_OVER, BURST_OVER + 1], [BURST_OVER + 1, 2]] as const) {
      const ids = Array.from({ length: waiting + 1 }, (_, i) => `20251212-1000${String(i).padStart(2, '0')}-000`);
      const library = new Map(ids.map((id) => [id, record(id, `new ${id}`)]));
      const { source, asked, log, answer } = heldSource(library);
      const { holder, apply } = listHolder(ids.map((id) => record(id)));
      const feed = createSessionFeed(source, apply);
      // A pull's page announced at once, while the read of the first is out.
      for (const id of ids) feed.changed(id);
      while (asked.length > 0) await answer();
      expect(log).toHaveLength(reads);
      expect(log.includes('list')).toBe(reads === 2);
      expect(holder.list.map((r) => r.title)).toEqual(ids.map((id) => `new ${id}`));
    }
  });

  it('a changed meeting takes its row, a new one its place by id, a deleted one leaves', async () => {
    const library = new Map(['20251212-100000-000', '20251210-100000-000'].map((id) => [id, record(id)]));
    const { source, log, answer } = heldSource(library);
    const { holder, apply } = listHolder([...library.values()]);
    const feed = createSessionFeed(source, apply);

    library.set('20251212-100000-000', record('20251212-100000-000', 'Renamed', 'done'));
    library.set('20251211-090000-000', record('20251211-090000-000', 'Pulled'));
    library.delete('20251210-100000-000');
    feed.changed('20251212-100000-000');
    feed.changed('20251211-090000-000');
    feed.changed('20251210-100000-000');
    await answer();
    await answer();
    await answer();

    expect(holder.list.map((s) => [s.id, s.title])).toEqual([
      ['20251212-100000-000', 'Renamed'],
      ['20251211-090000-000', 'Pulled'],
    ]);
    // The row carries the record, not the transcript and notes of the detail it came in.
    expect(Object.keys(holder.list[0])).toEqual(['id', 'title', 'state']);
    expect(log).not.toContain('list');
  });

  it.each([
    ['Portuguese', (id: string) => `Sessão '${id}' não encontrada.`],
    ['English', (id: string) => `Session '${id}' not found.`],
  ])('a meeting reported missing in %s is dropped without the whole list', async (_, text) => {
    const id = '20251212-100000-000';
    const { source, log, answer } = heldSource(new Map());
    const { holder, apply } = listHolder([record(id), record('20251201-100000-000')]);
    const feed = createSessionFeed(source, apply);
    feed.changed(id);
    await answer(text(id));
    expect(holder.list.map((s) => s.id)).toEqual(['20251201-100000-000']);
    expect(log).toEqual([`get ${id}`]);
  });

  it('any other failure reads the whole list once, which covers the meetings named meanwhile', async () => {
    const library = new Map(['20251212-100000-000', '20251211-100000-000'].map((id) => [id, record(id, `new ${id}`)]));
    const { source, log, answer } = heldSource(library);
    const { holder, apply } = listHolder([record('20251212-100000-000'), record('20251211-100000-000')]);
    const feed = createSessionFeed(source, apply);
    feed.changed('20251212-100000-000');
    feed.changed('20251211-100000-000');
    // Another meeting's missing text is not this meeting's.
    await answer("Sessão 'outra' não encontrada.");
    await answer();
    expect(log).toEqual(['get 20251212-100000-000', 'list']);
    expect(holder.list.map((s) => s.title)).toEqual(['new 20251212-100000-000', 'new 20251211-100000-000']);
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
  it('a missing meeting is told by its own id only', () => {
    expect(isMissingMeeting(new Error("Session 'a' not found."), 'a')).toBe(true);
    expect(isMissingMeeting("Sessão 'a' não encontrada.", 'b')).toBe(false);
    expect(isMissingMeeting('disk error', 'a')).toBe(false);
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
