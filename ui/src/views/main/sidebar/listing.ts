import { formatDayLabel, parse_session_id_date } from '../../../format';
import type { TextTable } from '../../../i18n';
import type { SessionRecord } from '../../../types';

// Each meeting's lower-cased title, made once per record (a changed meeting comes as a new record,
// and a new list keeps the records of the meetings that did not change).
const foldedTitle = new WeakMap<SessionRecord, string>();
// The lower-cased titles of a list of meetings, in its order, made once per list (the list is
// replaced, never changed in place), so that a key in the search box does not lower-case thousands
// of titles.
const foldedTitles = new WeakMap<SessionRecord[], string[]>();

function titlesOf(sessions: SessionRecord[]): string[] {
  let titles = foldedTitles.get(sessions);
  if (!titles) {
    titles = sessions.map((session) => {
      let title = foldedTitle.get(session);
      if (title === undefined) {
        title = session.title.toLowerCase();
        foldedTitle.set(session, title);
      }
      return title;
    });
    foldedTitles.set(sessions, titles);
  }
  return titles;
}

/**
 * Makes what a search of `sessions` reads ahead of the first key: the titles (a pass over them),
 * and, with `texts`, the matches of one letter and their days, so that the first key runs code the
 * engine has already compiled (the first pass over ten thousand titles, run cold, took 11 ms where a
 * later one takes 2).
 */
export function prepareSearch(sessions: SessionRecord[], texts?: TextTable, now?: Date): void {
  const titles = titlesOf(sessions);
  const letter = titles[0]?.trim().charAt(0) ?? '';
  if (texts && letter !== '') groupByDay(filterByTitle(sessions, letter), texts, now);
}

// The matches of the queries of the last list searched, with their titles: a query seen before
// (a Backspace back to it) is answered at once, and a query that extends one of them searches only
// its matches. At most SEARCHES_KEPT, the oldest dropped first.
const SEARCHES_KEPT = 64;
let searched: { sessions: SessionRecord[]; byQuery: Map<string, { matches: SessionRecord[]; titles: string[] }> } | null = null;

// Each meeting's place in a list, made once per list.
const placesInList = new WeakMap<SessionRecord[], Map<string, number>>();

/** Whether the meeting `id` is among those `filterByTitle(sessions, search)` gives, without making them. */
export function isShown(sessions: SessionRecord[], search: string, id: string | null): id is string {
  if (id === null) return false;
  let places = placesInList.get(sessions);
  if (!places) {
    places = new Map(sessions.map((session, index) => [session.id, index]));
    placesInList.set(sessions, places);
  }
  const at = places.get(id);
  if (at === undefined) return false;
  const query = search.trim().toLowerCase();
  return query === '' || titlesOf(sessions)[at].includes(query);
}

/**
 * Titles only, trimmed and lower-cased; accents are compared as they are. The same query over the
 * same list gives the same array.
 */
export function filterByTitle(sessions: SessionRecord[], search: string): SessionRecord[] {
  const query = search.trim().toLowerCase();
  if (query === '') return sessions;
  if (searched?.sessions !== sessions) searched = { sessions, byQuery: new Map() };
  const { byQuery } = searched;
  const known = byQuery.get(query);
  if (known) {
    // The newest at the end: the oldest query is the one dropped.
    byQuery.delete(query);
    byQuery.set(query, known);
    return known.matches;
  }
  // The fewest titles to read: the matches of the narrowest query seen that this one extends.
  let from = sessions;
  let titles = titlesOf(sessions);
  for (const [seen, found] of byQuery) {
    if (found.matches.length < from.length && query.includes(seen)) {
      from = found.matches;
      titles = found.titles;
    }
  }
  const matches: SessionRecord[] = [];
  const matchTitles: string[] = [];
  for (let i = 0; i < from.length; i++) {
    if (titles[i].includes(query)) {
      matches.push(from[i]);
      matchTitles.push(titles[i]);
    }
  }
  byQuery.set(query, { matches, titles: matchTitles });
  if (byQuery.size > SEARCHES_KEPT) byQuery.delete(byQuery.keys().next().value as string);
  return matches;
}

export interface DayGroup {
  label: string;
  sessions: SessionRecord[];
}

// The label of each day a list has shown, kept from one grouping to the next: a key in the search
// box groups the matches anew, and a label costs dates and a text table to make. The labels hold
// for one text table and one today; either changing starts them afresh.
// Each meeting's label is kept too (a meeting's record is replaced, never changed, when it changes).
interface DayLabels {
  texts: TextTable; today: string; labels: Map<string, string>; ofMeeting: WeakMap<SessionRecord, string>;
}
let dayLabels: DayLabels | null = null;

function labelsFor(texts: TextTable, now: Date) {
  const today = `${now.getFullYear()}-${now.getMonth()}-${now.getDate()}`;
  if (!dayLabels || dayLabels.texts !== texts || dayLabels.today !== today) {
    dayLabels = { texts, today, labels: new Map(), ofMeeting: new WeakMap() };
  }
  return dayLabels;
}

const DAY_OF_ID = /^\d{8}-\d{6}/;

// The groups made of each list, with the labels they were made with: a query's matches (kept by
// `filterByTitle`) grouped again after a Backspace are the same groups.
const groupsMade = new WeakMap<SessionRecord[], { labels: DayLabels; groups: DayGroup[] }>();

/**
 * Groups in the order of their first meeting, meetings in their incoming order. The same list, on
 * the same day and in the same language, gives the same groups (which are not to be changed).
 */
export function groupByDay(sessions: SessionRecord[], texts: TextTable, now: Date = new Date()): DayGroup[] {
  const labels = labelsFor(texts, now);
  const made = groupsMade.get(sessions);
  if (made && made.labels === labels) return made.groups;
  const groups: DayGroup[] = [];
  const byLabel = new Map<string, DayGroup>();
  // The id's leading date (its first eight digits) names the day.
  const { labels: labelOfDay, ofMeeting } = labels;
  for (const session of sessions) {
    let label = ofMeeting.get(session);
    if (label === undefined) {
      const day = DAY_OF_ID.test(session.id) ? session.id.slice(0, 8) : null;
      label = day === null ? undefined : labelOfDay.get(day);
      if (label === undefined) {
        label = formatDayLabel(parse_session_id_date(session.id), texts, now);
        if (day !== null) labelOfDay.set(day, label);
      }
      ofMeeting.set(session, label);
    }
    let group = byLabel.get(label);
    if (!group) {
      group = { label, sessions: [] };
      byLabel.set(label, group);
      groups.push(group);
    }
    group.sessions.push(session);
  }
  groupsMade.set(sessions, { labels, groups });
  return groups;
}

/**
 * The day groups laid out as one column of fixed-height items: each group's heading, then its
 * rows. Made once per list of groups (the same groups give the same layout), in a pass over the
 * groups only, so that a new list of matches costs nothing per meeting here.
 */
export interface DayLayout {
  groups: DayGroup[];
  /** The index among all rows of each group's first row; one entry more: the number of rows. */
  firstRow: Int32Array;
  head: number;
  row: number;
  /** The whole column's height, `end` below the last row included. */
  height: number;
}

/** One group's part of a slice of the column: its heading when it lies in the slice, and its rows `from` to `to`. */
export interface DaySlice {
  group: DayGroup;
  head: boolean;
  from: number;
  to: number;
}

const layoutsMade = new WeakMap<DayGroup[], DayLayout>();

export function dayLayout(groups: DayGroup[], head: number, row: number, end: number): DayLayout {
  const made = layoutsMade.get(groups);
  if (made && made.head === head && made.row === row) return made;
  const firstRow = new Int32Array(groups.length + 1);
  for (let g = 0; g < groups.length; g++) firstRow[g + 1] = firstRow[g] + groups[g].sessions.length;
  const layout = { groups, firstRow, head, row, height: groups.length * head + firstRow[groups.length] * row + end };
  layoutsMade.set(groups, layout);
  return layout;
}

/** The top of group `g`'s heading. */
const groupTop = (layout: DayLayout, g: number) => g * layout.head + layout.firstRow[g] * layout.row;

/** The last group whose top is at or above `y`. */
function groupAt(layout: DayLayout, y: number): number {
  let low = 0;
  let high = layout.groups.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (groupTop(layout, mid) <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The top of the row of place `index` among all rows. */
export function rowTop(layout: DayLayout, index: number): number {
  const { firstRow } = layout;
  let low = 0;
  let high = layout.groups.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (firstRow[mid] <= index) low = mid;
    else high = mid - 1;
  }
  return (low + 1) * layout.head + index * layout.row;
}

/**
 * The items that reach into the band from `top` to `bottom`, by group, and the top of the first of
 * them (where the slice is placed in the column).
 */
export function sliceOf(layout: DayLayout, top: number, bottom: number): { at: number; parts: DaySlice[] } {
  const parts: DaySlice[] = [];
  const { groups, firstRow, head, row } = layout;
  if (groups.length === 0) return { at: 0, parts };
  let g = groupAt(layout, Math.max(0, top));
  let at = -1;
  for (; g < groups.length; g++) {
    const start = groupTop(layout, g);
    if (start >= bottom) break;
    const count = firstRow[g + 1] - firstRow[g];
    const headIn = start + head > top;
    // The rows of this group that reach below `top` and start above `bottom`.
    const rowsTop = start + head;
    const from = Math.max(0, Math.min(count, Math.floor((top - rowsTop) / row)));
    const to = Math.max(from, Math.min(count, Math.ceil((bottom - rowsTop) / row)));
    if (!headIn && from === to) continue;
    if (at < 0) at = headIn ? start : rowsTop + from * row;
    parts.push({ group: groups[g], head: headIn, from, to });
  }
  return { at: Math.max(0, at), parts };
}

/** The next active index of a menu of `count` items, wrapping at both ends. */
export function stepIndex(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return (index + step + count) % count;
}

/**
 * Where a key moves the keyboard's place in a list of `count` rows, from `index`: the arrows one
 * row, Page Up and Page Down `page` rows, Home and End to either end, stopping there (no wrap: a
 * long list read from the top must not jump to its oldest row). Null for a key the list leaves
 * alone.
 */
export function listKeyTarget(key: string, index: number, count: number, page: number): number | null {
  if (count <= 0) return null;
  const clamp = (n: number) => Math.min(count - 1, Math.max(0, n));
  switch (key) {
    case 'ArrowDown': return clamp(index + 1);
    case 'ArrowUp': return clamp(index - 1);
    case 'PageDown': return clamp(index + Math.max(1, page));
    case 'PageUp': return clamp(index - Math.max(1, page));
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}
