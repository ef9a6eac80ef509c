import { describe, expect, it } from 'vitest';
import { bothNotes, mergeNotes } from './notesMerge';

describe('mergeNotes', () => {
  it.each([
    ['an append by the assistant after the typing', 'Agenda\n', 'Agenda\nminha nota', 'Agenda\n\nD', 'Agenda\nminha nota\n\nD', 0],
    ['a prepend moves the caret by what came before', 'Agenda', 'Agenda minha', 'S\n\nAgenda', 'S\n\nAgenda minha', 3],
    ['both at once', 'Agenda', 'Agenda!', 'S\n\nAgenda\n\nD', 'S\n\nAgenda!\n\nD', 3],
    ['to empty notes', '', 'minha', 'D', 'minha\n\nD', 0],
    ['typing that already ends a paragraph', 'a', 'a\n\n', 'a\n\nD', 'a\n\nD', 0],
    ['nothing typed: theirs', 'a', 'a', 'b', 'b', 0],
    // Saved, paused, then the assistant's append (it trims the notes first): the space the user
    // typed last stays before the caret, not cut off with the caret sent past the added text.
    ['nothing typed since a save: the append goes after the text as it stands', 'O cliente pediu ', 'O cliente pediu ',
      'O cliente pediu\n\nNOTA DO ASSISTENTE', 'O cliente pediu \n\nNOTA DO ASSISTENTE', 0],
    ['theirs unchanged: mine', 'a', 'ab', 'a', 'ab', 0],
  ])('%s', (_name, base, mine, theirs, text, shift) => {
    expect(mergeNotes(base, mine, theirs)).toEqual({ kind: 'merged', text, shift });
  });

  it.each([
    ['a change inside the notes', 'Agenda de hoje', 'Agenda de hoje: eu', 'Agenda de amanhã'],
    ['text glued to the base, not set apart', 'Agenda', 'Agenda minha', 'Agenda2'],
    ['the notes replaced', 'Agenda', 'Agenda minha', 'Outra coisa'],
  ])('%s is shown to the user with both texts', (_name, base, mine, theirs) => {
    expect(mergeNotes(base, mine, theirs)).toEqual({ kind: 'both', mine, theirs });
  });

  it('keeps both texts, the user’s first', () => {
    expect(bothNotes('minha\n', '\nsua')).toBe('minha\n\nsua');
    expect(bothNotes('  ', 'sua')).toBe('sua');
  });
});
