// Text functions of the meeting page: note splitting, search folding and highlighting, learnt
// corrections, export names, segment play windows and speaker naming.
import type { TextTable } from '../../i18n';
import type { Channel, FailedPiece, Segment } from '../../types';
import type { ChoicePick } from '../../fields';
import { both_texts } from '../recording/notesMerge';

export interface NextStep {
  action: string;
  owner: string | null;
  context: string;
}

export interface SplitNote {
  body: string;
  steps: NextStep[] | null;
  stepsNote: string | null;
}

const STEPS_HEADING = /^##[ \t]+(pr[óo]ximos passos|next steps)[ \t]*$/im;
const STEP_LINE = /^-\s+\*\*(.+?)\*\*\s*(?:\(([^)]*)\))?\s*(.*)$/;

/** The note's body and its "next steps" section as items (or a plain note when it has none). */
export function split_next_steps(note: string): SplitNote {
  const heading = STEPS_HEADING.exec(note);
  if (!heading) return { body: note, steps: null, stepsNote: null };
  const body = note.slice(0, heading.index).trimEnd();
  const section = note.slice(heading.index + heading[0].length).trim();
  const steps: NextStep[] = [];
  for (const line of section.split(/\r?\n/)) {
    const item = STEP_LINE.exec(line);
    if (item) {
      const owner = (item[2] ?? '').trim();
      steps.push({ action: item[1].trim(), owner: owner === '' ? null : owner, context: item[3].trim() });
      continue;
    }
    const text = line.trim();
    if (text === '' || line.startsWith('- ') || steps.length === 0) continue;
    const last = steps[steps.length - 1];
    last.context = last.context === '' ? text : `${last.context} ${text}`;
  }
  if (steps.length > 0) return { body, steps, stepsNote: null };
  const plain = section.replace(/[*_]/g, '');
  return { body, steps, stepsNote: plain === '' ? null : plain };
}

/** Accents and case removed, for searching. */
export function fold_search_text(text: string): string {
  return text.normalize('NFD').replace(/\p{Diacritic}/gu, '').toLowerCase();
}

export interface TextPiece {
  text: string;
  match: boolean;
}

/** The text cut into plain and matching stretches; the matching ignores accents and case. */
export function highlight_matches(text: string, needle: string): TextPiece[] {
  if (needle === '') return [{ text, match: false }];
  const sources: number[] = [];
  const starts: number[] = [];
  let folded = '';
  let at = 0;
  for (const ch of text) {
    starts.push(at);
    const f = fold_search_text(ch);
    for (let k = 0; k < f.length; k++) sources.push(starts.length - 1);
    folded += f;
    at += ch.length;
  }
  starts.push(at);
  const marked = new Array<boolean>(starts.length - 1).fill(false);
  for (let from = folded.indexOf(needle); from >= 0; from = folded.indexOf(needle, from + needle.length)) {
    const first = sources[from];
    const last = sources[from + needle.length - 1];
    for (let i = first; i <= last; i++) marked[i] = true;
  }
  const pieces: TextPiece[] = [];
  for (let i = 0; i < marked.length; i++) {
    const ch = text.slice(starts[i], starts[i + 1]);
    const tail = pieces[pieces.length - 1];
    if (tail && tail.match === marked[i]) tail.text += ch;
    else pieces.push({ text: ch, match: marked[i] });
  }
  return pieces;
}

export interface CorrectionPair {
  from: string;
  to: string;
}

const EDGE = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

/** First pair per lower-cased `from`, in order. */
export function unique_pairs(pairs: CorrectionPair[]): CorrectionPair[] {
  const seen = new Set<string>();
  return pairs.filter((p) => {
    const key = p.from.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Word replacements between a segment's old and new text, when only words were replaced. */
export function extract_correction_pairs(before: string, after: string): CorrectionPair[] {
  const words = (s: string) => (s.trim() === '' ? [] : s.trim().split(/\s+/));
  const a = words(before);
  const b = words(after);
  if (a.length !== b.length) return [];
  const pairs: CorrectionPair[] = [];
  a.forEach((old, i) => {
    if (old.toLowerCase() === b[i].toLowerCase()) return;
    const from = old.replace(EDGE, '');
    const to = b[i].replace(EDGE, '');
    if (from !== '' && to !== '' && from.toLowerCase() !== to.toLowerCase()) pairs.push({ from, to });
  });
  return unique_pairs(pairs);
}

/** A file name stem from a meeting title: no characters the file systems refuse, never empty. */
export function export_file_stem(title: string): string {
  const stem = title
    .replace(/[\\/:*?"<>|\u0000-\u001f]/g, '-')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[. ]+$/, '');
  return stem === '' ? 'reuniao' : stem;
}

const LEAD_IN = 0.5;
const TAIL = 0.5;
const MIN_LENGTH = 1.8;

/** Where a single segment's playback starts and stops, in seconds. */
export function segment_play_window(segment: Pick<Segment, 'start' | 'end'>): { from: number; to: number } {
  const from = Math.max(0, segment.start - LEAD_IN);
  return { from, to: Math.max(segment.end + TAIL, from + MIN_LENGTH) };
}

const two = (n: number) => String(n).padStart(2, '0');

/** Minutes and seconds; the minutes keep counting past the hour. */
export function format_minutes_seconds(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '00:00';
  const whole = Math.floor(seconds);
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

export const SELF = 'Você';
export const OTHERS = 'Outros';

export type Tone = 'self' | 'neutral' | 'green' | 'blue' | 'pink';
const PALETTE: Tone[] = ['green', 'blue', 'pink'];

export function speaker_tone(name: string, speakers: string[]): Tone {
  if (name === SELF) return 'self';
  if (name === OTHERS) return 'neutral';
  const index = speakers.filter((s) => s !== SELF && s !== OTHERS).indexOf(name);
  return index < 0 ? 'neutral' : PALETTE[index % PALETTE.length];
}

export const TONE_COLORS: Record<Tone, { avatar: string; text: string; chip: string }> = {
  self: { avatar: 'var(--color-brown-tint)', text: 'var(--color-brown)', chip: 'var(--color-brown-soft)' },
  neutral: { avatar: 'var(--color-tone-neutral)', text: 'var(--color-muted)', chip: 'var(--color-line-soft)' },
  green: { avatar: 'var(--color-tone-green)', text: 'var(--color-accent-strong)', chip: 'var(--color-accent-soft)' },
  blue: { avatar: 'var(--color-tone-blue)', text: 'var(--color-tone-blue-text)', chip: 'var(--color-tone-blue-chip)' },
  pink: { avatar: 'var(--color-tone-pink)', text: 'var(--color-tone-pink-text)', chip: 'var(--color-tone-pink-chip)' },
};

export function speaker_initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? '')
    .join('')
    .toUpperCase();
}

export function speaker_display_name(name: string, texts: TextTable): string {
  if (name === SELF) return texts.common.selfSpeaker;
  if (name === OTHERS) return texts.common.unknownSpeaker;
  return name;
}

export function segment_channel(segment: Segment): Channel | null {
  if (segment.channel) return segment.channel;
  if (segment.speaker === SELF) return 'voce';
  if (segment.speaker === OTHERS) return 'outros';
  return null;
}

/** The roster followed by "Outros", each name once. */
export function speaker_options(participants: string[]): string[] {
  return Array.from(new Set([...participants, OTHERS]));
}

/** The owner's participant when one starts with it; else the owner itself (neutral tone). */
export function owner_tone(owner: string, participants: string[]): Tone {
  if (owner === SELF) return 'self';
  const lower = owner.toLowerCase();
  const match = participants.find((p) => p.toLowerCase().startsWith(lower));
  return speaker_tone(match ?? owner, participants);
}

/**
 * Each segment's identity in its list: its channel and start, by which another writer's version of
 * the transcript (the assistant's rename, a pulled version, an outside editor's, a re-transcription)
 * still names the same utterance, whatever it added, removed or reordered around it; a second
 * segment of the same channel and start is told apart by its rank among them. The user edits a
 * segment's text and speaker only, never these.
 */
export function segment_keys(segments: Pick<Segment, 'start' | 'channel'>[]): string[] {
  const seen = new Map<string, number>();
  return segments.map((s) => {
    const spot = `${s.channel ?? ''}@${s.start}`;
    const rank = seen.get(spot) ?? 0;
    seen.set(spot, rank + 1);
    return rank === 0 ? spot : `${spot}#${rank}`;
  });
}

function by_key<T extends Pick<Segment, 'start' | 'channel'>>(segments: T[]): Map<string, T> {
  const keys = segment_keys(segments);
  return new Map(segments.map((s, i) => [keys[i], s]));
}

/** For each segment of `working`, the segment of `received` it was made from (none: one the user kept that the list lost). */
export function segment_bases(received: Segment[], working: Segment[]): (Segment | undefined)[] {
  const before = by_key(received);
  return segment_keys(working).map((key) => before.get(key));
}

const same_words = (a: Segment, b: Segment | undefined) => !!b && a.text === b.text && a.speaker === b.speaker;

/** Whether `working` holds anything `received` does not: a changed text or speaker, or a segment it lost. */
export function has_edits(received: Segment[], working: Segment[]): boolean {
  if (working.length !== received.length) return true;
  const bases = segment_bases(received, working);
  return working.some((s, i) => !same_words(s, bases[i]));
}

/**
 * The user's edits of a transcript (`working`, made on `received`) carried onto a newer list of
 * segments (another writer's). Each edited segment is found in `next` by its identity
 * (segment_keys); of its text and speaker, what the user changed takes the user's value, what the
 * user left takes the newer one. An edited segment the newer list no longer has is kept, in its place
 * by start time, and one kept so that a newer list holds again is the user's.
 */
export function rebase_edits(received: Segment[], working: Segment[], next: Segment[]): Segment[] {
  const before = by_key(received);
  const keys = segment_keys(next);
  const at = new Map(keys.map((key, i) => [key, i]));
  const out = [...next];
  const orphans: Segment[] = [];
  segment_keys(working).forEach((key, i) => {
    const mine = working[i];
    const base = before.get(key);
    if (same_words(mine, base)) return;
    const index = at.get(key);
    if (index === undefined) {
      orphans.push(mine);
      return;
    }
    const now = next[index];
    out[index] = {
      ...now,
      text: !base || mine.text !== base.text ? mine.text : now.text,
      speaker: !base || mine.speaker !== base.speaker ? mine.speaker : now.speaker,
    };
  });
  for (const orphan of orphans) {
    const index = out.findIndex((s) => s.start > orphan.start);
    out.splice(index < 0 ? out.length : index, 0, orphan);
  }
  return out;
}

/** A segment is known across versions of its transcript by its start and channel. */
export function same_spot(a: Pick<Segment, 'start' | 'channel'>, b: Pick<Segment, 'start' | 'channel'>): boolean {
  return a.start === b.start && (a.channel ?? '') === (b.channel ?? '');
}

export type SegmentField = 'text' | 'speaker';

/**
 * A segment whose text or speaker the user changed while another writer changed it too, to
 * something else: the working copy holds the user's value, `theirs` the other writer's, until the
 * user chooses.
 */
export interface SegmentChoice {
  start: number;
  channel?: Channel;
  field: SegmentField;
  theirs: string;
}

const FIELDS: SegmentField[] = ['text', 'speaker'];

/**
 * The choices the user has to make once the edits (`working`, made on `received`) are carried onto
 * `next` by `rebase_edits`: each field of a segment that both the user and the newer list changed,
 * each to a different value. Choices still waiting (`waiting`) stay while `next` still offers the
 * same value and the user's differs from it; a newer value of the same field replaces them.
 */
export function edit_choices(received: Segment[], working: Segment[], next: Segment[], waiting: SegmentChoice[] = []): SegmentChoice[] {
  const out: SegmentChoice[] = [];
  const bases = by_key(received);
  const nows = by_key(next);
  segment_keys(working).forEach((key, i) => {
    const mine = working[i];
    const before = bases.get(key);
    const now = before && nows.get(key);
    if (!before || !now) return;
    for (const field of FIELDS) {
      if (mine[field] !== before[field] && now[field] !== before[field] && now[field] !== mine[field]) {
        out.push({ start: before.start, channel: before.channel, field, theirs: now[field] });
      }
    }
  });
  for (const choice of waiting) {
    if (out.some((c) => c.field === choice.field && same_spot(c, choice))) continue;
    const now = next.find((s) => same_spot(s, choice));
    const mine = working.find((s) => same_spot(s, choice));
    if (now && mine && now[choice.field] === choice.theirs && mine[choice.field] !== choice.theirs) out.push(choice);
  }
  return out;
}

/** Keep both (the user's text first, then the other; a speaker cannot be both: the user's stays), keep mine, or use the other. */
export function apply_choice(segment: Segment, choice: SegmentChoice, pick: ChoicePick): Segment {
  if (pick === 'other') return { ...segment, [choice.field]: choice.theirs };
  if (pick === 'both' && choice.field === 'text') return { ...segment, text: both_texts(segment.text, choice.theirs, ' ') };
  return segment;
}

/** What is kept of choices the user has not made when the window goes: both texts, the user's speaker. */
export function settle_choices(working: Segment[], choices: SegmentChoice[]): Segment[] {
  if (choices.length === 0) return working;
  return working.map((s) => choices.filter((c) => same_spot(c, s)).reduce((seg, c) => apply_choice(seg, c, 'both'), s));
}

/**
 * Whether a segment is text an earlier transcription left in a stretch whose new piece is missing:
 * of that piece's channel, lying in its stretch even in part (an instant, inside it).
 */
export function from_earlier_transcription(segment: Segment, pieces: FailedPiece[]): boolean {
  return pieces.some((piece) => {
    if (!piece.kept_earlier_text || segment.channel !== piece.channel || segment.start >= piece.end) return false;
    return segment.end > piece.start || (segment.end <= segment.start && segment.start >= piece.start);
  });
}
