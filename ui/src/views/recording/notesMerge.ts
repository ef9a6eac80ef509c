/**
 * Bringing another writer's change of the private notes into what the user typed. `base` is the
 * text both started from, `mine` the field, `theirs` what is stored now. Text the other writer
 * only added before or after the base (the assistant's prepend and append, which trim the notes
 * first) is added the same way to the user's text, so both stay, in order. Any other change
 * cannot be joined by itself: the user is shown both and chooses.
 */
export type NotesMerge =
  | { kind: 'merged'; text: string; shift: number }
  | { kind: 'both'; mine: string; theirs: string };

/** The blank line the assistant puts between the notes and what it adds. */
const SEPARATOR = '\n\n';

function added(base: string, theirs: string): { before: string; after: string } | null {
  const core = base.trim();
  if (core === '') return { before: '', after: theirs.trim() };
  const at = theirs.indexOf(core);
  if (at < 0) return null;
  const before = theirs.slice(0, at);
  const after = theirs.slice(at + core.length);
  // Whatever stands beside the base must be new text set apart by a line break, or nothing.
  if (before.trim() !== '' && !/\n\s*$/.test(before)) return null;
  if (after.trim() !== '' && !/^\s*\n/.test(after)) return null;
  return { before: before.trim(), after: after.trim() };
}

export function mergeNotes(base: string, mine: string, theirs: string): NotesMerge {
  if (theirs === base || theirs === mine) return { kind: 'merged', text: mine, shift: 0 };
  const change = added(base, theirs);
  // Nothing typed since: theirs, but for an addition, which goes beside the user's text as it stands
  // (the assistant trims the notes it adds to: a space the user typed last stays where the caret is).
  if (mine === base && !change) return { kind: 'merged', text: theirs, shift: 0 };
  if (!change) return { kind: 'both', mine, theirs };
  let text = mine;
  let shift = 0;
  if (change.before !== '') {
    const head = text.trim() === '' ? change.before : change.before + SEPARATOR;
    text = head + text;
    shift = head.length;
  }
  if (change.after !== '') {
    const gap = text.trim() === '' ? '' : text.endsWith(SEPARATOR) ? '' : text.endsWith('\n') ? '\n' : SEPARATOR;
    text = text + gap + change.after;
  }
  return { kind: 'merged', text, shift };
}

/** Both texts kept, the user's first, `separator` between them. */
export function both_texts(mine: string, theirs: string, separator: string): string {
  if (mine.trim() === '') return theirs;
  if (theirs.trim() === '') return mine;
  return mine.replace(/\s+$/, '') + separator + theirs.replace(/^\s+/, '');
}

/** Both notes kept, the user's first, a blank line between. */
export function bothNotes(mine: string, theirs: string): string {
  return both_texts(mine, theirs, SEPARATOR);
}
