import { formatDayLabel, parse_session_id_date } from '../../../format';
import type { TextTable } from '../../../i18n';
import type { SessionRecord } from '../../../types';

// The lower-cased titles of a list of meetings, made once per list (the list is replaced, never
// changed in place), so that a key in the search box does not lower-case thousands of titles.
const foldedTitles = new WeakMap<SessionRecord[], string[]>();
// The last search's matches: a query that extends it can only match among them.
let lastSearch: { sessions: SessionRecord[]; query: string; matches: SessionRecord[]; titles: string[] } | null = null;

function titlesOf(sessions: SessionRecord[]): string[] {
  let titles = foldedTitles.get(sessions);
  if (!titles) {
    titles = sessions.map((session) => session.title.toLowerCase());
    foldedTitles.set(sessions, titles);
  }
  return titles;
}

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

/** Titles only, trimmed and lower-cased; accents are compared as they are. */
export function filterByTitle(sessions: SessionRecord[], search: string): SessionRecord[] {
  const query = search.trim().toLowerCase();
  if (query === '') return sessions;
  let from = sessions;
  let titles = titlesOf(sessions);
  if (lastSearch && lastSearch.sessions === sessions && query.includes(lastSearch.query)) {
    from = lastSearch.matches;
    titles = lastSearch.titles;
  }
  const matches: SessionRecord[] = [];
  const matchTitles: string[] = [];
  for (let i = 0; i < from.length; i++) {
    if (titles[i].includes(query)) {
      matches.push(from[i]);
      matchTitles.push(titles[i]);
    }
  }
  lastSearch = { sessions, query, matches, titles: matchTitles };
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
let dayLabels: {
  texts: TextTable; today: string; labels: Map<string, string>; ofMeeting: WeakMap<SessionRecord, string>;
} | null = null;

function labelsFor(texts: TextTable, now: Date) {
  const today = `${now.getFullYear()}-${now.getMonth()}-${now.getDate()}`;
  if (!dayLabels || dayLabels.texts !== texts || dayLabels.today !== today) {
    dayLabels = { texts, today, labels: new Map(), ofMeeting: new WeakMap() };
  }
  return dayLabels;
}

const DAY_OF_ID = /^\d{8}-\d{6}/;

/** Groups in the order of their first meeting, meetings in their incoming order. */
export function groupByDay(sessions: SessionRecord[], texts: TextTable, now: Date = new Date()): DayGroup[] {
  const groups: DayGroup[] = [];
  const byLabel = new Map<string, DayGroup>();
  // The id's leading date (its first eight digits) names the day.
  const { labels: labelOfDay, ofMeeting } = labelsFor(texts, now);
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
  return groups;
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
