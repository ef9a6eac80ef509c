import type { TextTable } from './i18n';
import { captureErrorText } from './systemErrors';
import type { StartRecordingReply } from './types';

// Formatters take the text table explicitly so they work the same in views, in the client and in tests.

const two = (n: number) => String(n).padStart(2, '0');

/** 05:09 below one hour, 1:05:09 from one hour on; negative values read 00:00. */
export function formatClock(seconds: number): string {
  const n = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(n / 3600);
  const minutes = Math.floor((n % 3600) / 60);
  const secs = n % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(secs)}` : `${two(minutes)}:${two(secs)}`;
}

/** Whole minutes (at least one), or hours and minutes, in the table's words. */
export function formatDuration(seconds: number, texts: TextTable): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return texts.common.durationMin(minutes);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest > 0 ? texts.common.durationHourMin(hours, rest) : texts.common.durationHour(hours);
}

/** Local date and time from a meeting id ("20250105-143000-123"); the present moment otherwise. */
export function parse_session_id_date(id: string): Date {
  const match = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/.exec(id);
  if (!match) return new Date();
  const [, y, mo, d, h, mi, s] = match.map(Number);
  return new Date(y, mo - 1, d, h, mi, s);
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Making an Intl formatter costs far more than using one (about a millisecond each in a list of
// hundreds of meetings, on every poll): one per locale and options is kept.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();
function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = make();
    formatters.set(key, formatter);
  }
  return formatter as T;
}

export function formatSize(bytes: number, texts: TextTable): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 10 ? 0 : 1;
  const locale = texts.common.intlLocale;
  const number = cached(`number ${locale} ${digits}`, () => new Intl.NumberFormat(locale, { maximumFractionDigits: digits })).format(value);
  return `${number} ${SIZE_UNITS[unit]}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatDayLabel(date: Date, texts: TextTable, now: Date = new Date()): string {
  if (sameDay(date, now)) return texts.common.today;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return texts.common.yesterday;
  return texts.common.dayLabel(texts.common.weekdays[date.getDay()], date.getDate(), texts.common.months[date.getMonth()]);
}

export function formatTime(date: Date, texts: TextTable): string {
  const locale = texts.common.intlLocale;
  return cached(`time ${locale}`, () => new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' })).format(date);
}

/** "Ctrl+B" for (B, "+"). */
export function shortcutLabel(key: string, separator: string): string {
  return `Ctrl${separator}${key}`;
}

/** The first channel that did not start, as a warning; the microphone comes first. */
export function startRecordingWarning(reply: StartRecordingReply, texts: TextTable): string | null {
  if (!reply.mic_started && reply.mic_error) return texts.app.api.micNotStarted(captureErrorText(reply.mic_error, 'mic', texts));
  if (!reply.system_started && reply.system_error) {
    return texts.app.api.systemNotStarted(captureErrorText(reply.system_error, 'system', texts));
  }
  return null;
}

/** The program writes progress in Portuguese; show the table's wording when it has one. */
export function translate_progress(progress: string, table: Record<string, string>): string {
  return Object.prototype.hasOwnProperty.call(table, progress) ? table[progress] : progress;
}
