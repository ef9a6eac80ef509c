import { describe, expect, it } from 'vitest';
import { en } from '../../../i18n/en';
import { pt } from '../../../i18n/pt';
import type { SessionRecord } from '../../../types';
import {
  dayLayout, filterByTitle, groupByDay, isShown, listKeyTarget, prepareSearch, rowTop, sliceOf, stepIndex, type DayGroup,
} from './listing';

const meeting = (id: string, title = id): SessionRecord => ({ id, title, state: 'done' });

describe('search by title', () => {
  const sessions = [meeting('20251212-100000-000', 'Reunião de vendas'), meeting('20251212-110000-000', 'reuniao semanal'),
    meeting('20251212-120000-000', 'DAILY')];
  it.each([
    ['   ', ['Reunião de vendas', 'reuniao semanal', 'DAILY']],
    ['REUNI', ['Reunião de vendas', 'reuniao semanal']],
    [' daily ', ['DAILY']],
    ['reunião', ['Reunião de vendas']],
    ['reuniao', ['reuniao semanal']],
    ['nada', []],
  ])('query %j', (query, titles) => {
    expect(filterByTitle(sessions, query).map((s) => s.title)).toEqual(titles);
  });
});

describe('day groups', () => {
  // Saturday 13 December 2025, 00:10 local time.
  const now = new Date(2025, 11, 13, 0, 10);
  const sessions = [
    meeting('20251213-000500-000'),
    meeting('20251212-235900-000'),
    meeting('20251212-090000-000'),
    meeting('20251211-080000-000'),
    meeting('20251205-080000-000'),
  ];

  it('labels today, yesterday (up to midnight) and older days, in incoming order', () => {
    expect(groupByDay(sessions, pt, now).map((g) => [g.label, g.sessions.map((s) => s.id.slice(9, 13))])).toEqual([
      ['Hoje', ['0005']],
      ['Ontem', ['2359', '0900']],
      ['Qui, 11 de dez', ['0800']],
      ['Sex, 5 de dez', ['0800']],
    ]);
    expect(groupByDay(sessions, en, now).map((g) => g.label)).toEqual(['Today', 'Yesterday', 'Thu, Dec 11', 'Fri, Dec 5']);
  });

  it('keeps one group per label even when its meetings are not adjacent', () => {
    const mixed = [meeting('20251212-100000-000'), meeting('20251211-100000-000'), meeting('20251212-080000-000')];
    expect(groupByDay(mixed, pt, now).map((g) => [g.label, g.sessions.length])).toEqual([['Ontem', 2], ['Qui, 11 de dez', 1]]);
  });
});

describe('a key in the search box over a long list', () => {
  // Three thousand meetings, ten a day, titled by their place; "Reunião 12" matches 111 of them.
  const days = Array.from({ length: 300 }, (_, d) => new Date(2025, 11, 13 - d));
  const pad = (n: number) => String(n).padStart(2, '0');
  const sessions = days.flatMap((day, d) => Array.from({ length: 10 }, (_, h) =>
    meeting(`${day.getFullYear()}${pad(day.getMonth() + 1)}${pad(day.getDate())}-${pad(18 - h)}0000-000`, `Reunião ${d * 10 + h}`)));
  const now = new Date(2025, 11, 13, 20, 0);

  it('makes each day\'s label once, not again for each query', () => {
    let made = 0;
    const texts = { ...pt, common: { ...pt.common, dayLabel: (...args: Parameters<typeof pt.common.dayLabel>) => {
      made += 1;
      return pt.common.dayLabel(...args);
    } } };
    expect(groupByDay(sessions, texts, now)).toHaveLength(300);
    expect(made).toBe(298);
    for (const query of ['r', 'reunião 1', 'reunião 12', '']) groupByDay(filterByTitle(sessions, query), texts, now);
    expect(made).toBe(298);
    // Another day (yesterday's meetings are no longer "Ontem") or another language makes them anew.
    expect(groupByDay(sessions, texts, new Date(2025, 11, 14, 9, 0))[0].label).toBe('Ontem');
    expect(made).toBe(298 + 299);
  });

  it('makes ready ahead of the first key the matches of a letter and their days, and the first key of that letter finds them', () => {
    let made = 0;
    const texts = { ...pt, common: { ...pt.common, dayLabel: (...args: Parameters<typeof pt.common.dayLabel>) => {
      made += 1;
      return pt.common.dayLabel(...args);
    } } };
    const list = [...sessions];
    prepareSearch(list, texts, now);
    // Every title begins "Reunião": its "r" matches every meeting, of every day.
    expect(made).toBe(298);
    const matches = filterByTitle(list, 'R');
    expect(matches).toEqual(list);
    const groups = groupByDay(matches, texts, now);
    expect(made).toBe(298);
    expect(groupByDay(matches, texts, now)).toBe(groups);
    // Without a text table only the titles are made (a list not yet shown).
    const other = [...sessions];
    prepareSearch(other);
    expect(made).toBe(298);
  });

  it('tells whether a meeting is among the matches as filtering does', () => {
    for (const query of ['', '  ', 'REUNIÃO 12', 'reuniao', 'ião 299']) {
      const matches = new Set(filterByTitle(sessions, query).map((s) => s.id));
      for (const session of sessions) expect(isShown(sessions, query, session.id), `${query} ${session.title}`).toBe(matches.has(session.id));
    }
    expect(isShown(sessions, '', '20200101-100000-000')).toBe(false);
    expect(isShown(sessions, '', null)).toBe(false);
  });
});

describe('menu keys', () => {
  it.each([
    [0, 3, 1, 1], [2, 3, 1, 0], [0, 3, -1, 2], [1, 3, -1, 0], [0, 0, 1, 0],
  ] as const)('from %i of %i by %i gives %i', (index, count, step, expected) => {
    expect(stepIndex(index, count, step)).toBe(expected);
  });
});

describe('meeting list keys', () => {
  // From row 3 of 10 with 4 rows to a page; the ends hold rather than wrap.
  it.each([
    ['ArrowDown', 3, 4], ['ArrowUp', 3, 2], ['PageDown', 3, 7], ['PageUp', 3, 0], ['Home', 3, 0], ['End', 3, 9],
    ['ArrowDown', 9, 9], ['ArrowUp', 0, 0], ['PageDown', 8, 9], ['Enter', 3, null], ['a', 3, null],
  ] as const)('%s from %i gives %j', (key, index, expected) => {
    expect(listKeyTarget(key, index, 10, 4)).toBe(expected);
  });
  it('moves at least one row a page, and nothing in an empty list', () => {
    expect(listKeyTarget('PageDown', 3, 10, 0)).toBe(4);
    expect(listKeyTarget('Home', 0, 0, 4)).toBe(null);
  });
});

describe('search over a long list, key after key', () => {
  it('reads each title once per list, and narrows and widens correctly as the query changes', () => {
    let reads = 0;
    const counted = (id: string, title: string): SessionRecord => ({
      id, state: 'done', get title() { reads += 1; return title; },
    });
    const titles = ['Planejamento anual', 'Plano B', 'Daily', 'PLANO de voo', 'Revisão do plano'];
    const list = titles.map((title, i) => counted(`20251212-1${i}0000-000`, title));
    const keys: [string, string[]][] = [
      ['p', ['Planejamento anual', 'Plano B', 'PLANO de voo', 'Revisão do plano']],
      ['pla', ['Planejamento anual', 'Plano B', 'PLANO de voo', 'Revisão do plano']],
      ['plano', ['Plano B', 'PLANO de voo', 'Revisão do plano']],
      ['plan', ['Planejamento anual', 'Plano B', 'PLANO de voo', 'Revisão do plano']],
      ['o b', ['Plano B']],
      ['daily', ['Daily']],
      ['', titles],
    ];
    for (const [query, expected] of keys) {
      const shown = filterByTitle(list, query);
      const before = reads;
      expect(shown.map((s) => s.title), query).toEqual(expected);
      reads = before;
    }
    expect(reads).toBe(titles.length);
    // A new list (a poll's) is read anew, and its changed title found.
    const renamed = [...list.slice(0, 4), meeting('20251212-140000-000', 'Daily do plano')];
    expect(filterByTitle(renamed, 'daily').map((s) => s.title)).toEqual(['Daily', 'Daily do plano']);
  });
});

describe('search answers kept from key to key', () => {
  const words = ['Planejamento', 'plano', 'Revisão', 'daily', 'PLANTÃO', 'anual', 'Kickoff', 'o b', 'la'];
  const pad = (n: number) => String(n).padStart(2, '0');
  // Titles of one to three words of the list, over 60 days of five meetings.
  const sessions = Array.from({ length: 300 }, (_, n) => meeting(
    `202512${pad(1 + Math.floor(n / 5) % 28)}-${pad(9 + n % 5)}0000-000`,
    [words[n % 9], words[(n * 7 + 3) % 9], words[(n * 5 + 1) % 11] ?? ''].join(' ').trim()));
  const reference = (query: string) => {
    const q = query.trim().toLowerCase();
    return sessions.filter((s) => s.title.toLowerCase().includes(q));
  };

  it.each([
    ['typed and taken back', ['p', 'pl', 'pla', 'plan', 'plano', 'plan', 'pla', 'pl', 'p', '']],
    ['a query inside a longer one seen before', ['plano b', 'lano', 'ano', 'lano b', 'o b']],
    ['an earlier query that the new one does not extend', ['planejamento', 'plantão', 'plan', 'planX', 'an']],
    ['case and spaces', [' PLAN ', 'plan', 'PLANO', '  plano  b', 'ção', 'ÇÃO']],
    ['more queries than are kept', Array.from({ length: 80 }, (_, i) => ['p', 'pl', 'la', 'an', 'o', 'a'][i % 6] + 'lanotb'.slice(0, i % 4))],
  ])('%s: the matches of a search of the whole list', (_, queries) => {
    for (const query of queries) expect(filterByTitle(sessions, query), query).toEqual(reference(query));
  });

  it('gives the same matches and day groups for a query seen before, and groups anew for another day or language', () => {
    const now = new Date(2025, 11, 30, 12, 0);
    const first = filterByTitle(sessions, 'plan');
    const groups = groupByDay(first, pt, now);
    filterByTitle(sessions, 'plano');
    expect(filterByTitle(sessions, 'plan')).toBe(first);
    expect(groupByDay(first, pt, now)).toBe(groups);
    const english = groupByDay(first, en, now);
    expect(english).not.toBe(groups);
    expect(english.map((g) => g.sessions)).toEqual(groups.map((g) => g.sessions));
    expect(groupByDay(first, pt, new Date(2025, 11, 31, 12, 0))).not.toBe(groups);
    // Another list is another search, even with the same records.
    const copy = [...sessions];
    expect(filterByTitle(copy, 'plan')).not.toBe(first);
    expect(filterByTitle(copy, 'plan')).toEqual(first);
  });

  it('reads only the titles of the records a new list brings', () => {
    let reads = 0;
    const counted = (id: string, title: string): SessionRecord => ({
      id, state: 'done', get title() { reads += 1; return title; },
    });
    const list = ['Planejamento', 'Daily', 'Plano B'].map((title, i) => counted(`20251212-1${i}0000-000`, title));
    prepareSearch(list);
    expect(reads).toBe(3);
    const polled = [counted('20251212-130000-000', 'Plano C'), ...list.slice(0, 2), counted('20251212-120000-000', 'Plano D')];
    const found = filterByTitle(polled, 'plano');
    expect(reads).toBe(5);
    expect(found.map((s) => s.id)).toEqual(['20251212-130000-000', '20251212-120000-000']);
  });
});

describe('the day groups as one column of fixed-height items', () => {
  const HEAD = 30.5;
  const ROW = 58.25;
  const END = 12;
  const groupsOf = (sizes: number[]): DayGroup[] => sizes.map((size, g) => ({
    label: `day ${g}`,
    sessions: Array.from({ length: size }, (_, i) => meeting(`2025${String(g).padStart(4, '0')}-${String(i).padStart(6, '0')}-000`)),
  }));
  // The column drawn item by item: each heading, then its rows, one under the other.
  const itemsOf = (groups: DayGroup[]) => {
    const items: { group: number; row: number | null; top: number; height: number }[] = [];
    let y = 0;
    groups.forEach((g, group) => {
      items.push({ group, row: null, top: y, height: HEAD });
      y += HEAD;
      g.sessions.forEach((_, row) => {
        items.push({ group, row, top: y, height: ROW });
        y += ROW;
      });
    });
    return { items, height: y + END };
  };
  // What a slice should hold: every item that reaches into the band, by group.
  const expected = (groups: DayGroup[], top: number, bottom: number) => {
    const inBand = itemsOf(groups).items.filter((item) => item.top < bottom && item.top + item.height > top);
    const parts: { label: string; head: boolean; rows: number[] }[] = [];
    for (const item of inBand) {
      let part = parts[parts.length - 1];
      if (part?.label !== groups[item.group].label) {
        part = { label: groups[item.group].label, head: false, rows: [] };
        parts.push(part);
      }
      if (item.row === null) part.head = true;
      else part.rows.push(item.row);
    }
    return { at: inBand[0]?.top ?? 0, parts };
  };
  const sliced = (groups: DayGroup[], top: number, bottom: number) => {
    const { at, parts } = sliceOf(dayLayout(groups, HEAD, ROW, END), top, bottom);
    return {
      at,
      parts: parts.map((p) => ({ label: p.group.label, head: p.head, rows: Array.from({ length: p.to - p.from }, (_, i) => p.from + i) })),
    };
  };

  it.each([
    ['one day', [5]],
    ['days of one meeting', [1, 1, 1, 1, 1, 1]],
    ['long and short days', [12, 1, 3, 40, 2, 7]],
    ['many days', Array.from({ length: 60 }, (_, g) => 1 + ((g * 7) % 9))],
  ])('%s: every band gives the headings and rows that reach into it, and every row its place', (_, sizes) => {
    const groups = groupsOf(sizes);
    const { items, height } = itemsOf(groups);
    expect(dayLayout(groups, HEAD, ROW, END).height).toBe(height);
    // Bands starting above the column, on the edges of items, inside them, and past the end.
    const edges = items.flatMap((item) => [item.top, item.top + 1, item.top + item.height - 0.5]);
    for (const top of [-300, 0, ...edges, height - 10, height + 50]) {
      for (const size of [1, ROW, 250, 700]) {
        expect(sliced(groups, top, top + size), `band ${top} + ${size}`).toEqual(expected(groups, top, top + size));
      }
    }
    let index = 0;
    for (const item of items) {
      if (item.row !== null) expect(rowTop(dayLayout(groups, HEAD, ROW, END), index++), `row ${index - 1}`).toBe(item.top);
    }
  });

  it('is made once per list of groups, and gives an empty slice of an empty list', () => {
    const groups = groupsOf([3, 4]);
    expect(dayLayout(groups, HEAD, ROW, END)).toBe(dayLayout(groups, HEAD, ROW, END));
    expect(dayLayout([], HEAD, ROW, END).height).toBe(END);
    expect(sliceOf(dayLayout([], HEAD, ROW, END), 0, 500)).toEqual({ at: 0, parts: [] });
  });
});
