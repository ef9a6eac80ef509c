import { formatDayLabel, parse_session_id_date } from '../../../format';
import type { TextTable } from '../../../i18n';
import type { SessionRecord } from '../../../types';

/** Titles only, trimmed and lower-cased; accents are compared as they are. */
export function filterByTitle(sessions: SessionRecord[], search: string): SessionRecord[] {
  const query = search.trim().toLowerCase();
  if (query === '') return sessions;
  return sessions.filter((session) => session.title.toLowerCase().includes(query));
}

export interface DayGroup {
  label: string;
  sessions: SessionRecord[];
}

/** Groups in the order of their first meeting, meetings in their incoming order. */
export function groupByDay(sessions: SessionRecord[], texts: TextTable, now: Date = new Date()): DayGroup[] {
  const groups: DayGroup[] = [];
  const byLabel = new Map<string, DayGroup>();
  // A day's label is made once per day, not once per meeting: a key in the search box groups a
  // library of thousands anew. The id's leading date (its first eight digits) names the day.
  const labelOfDay = new Map<string, string>();
  for (const session of sessions) {
    const day = /^\d{8}-\d{6}/.test(session.id) ? session.id.slice(0, 8) : null;
    let label = day === null ? undefined : labelOfDay.get(day);
    if (label === undefined) {
      label = formatDayLabel(parse_session_id_date(session.id), texts, now);
      if (day !== null) labelOfDay.set(day, label);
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
