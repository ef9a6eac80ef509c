import { describe, expect, it } from 'vitest';
import { mapPlace } from './fields';

// Where the user's caret goes when another writer's change is taken into the field they type in.
describe('mapPlace', () => {
  it.each([
    ['an append after the caret at the end leaves it there', 'O cliente pediu ', 'O cliente pediu \n\nNOTA', 16, 16],
    ['an append after the caret in the middle leaves it there', 'abc', 'abc\n\nD', 1, 1],
    ['a prepend moves it with the text after it', 'abc', 'S\n\nabc', 2, 5],
    ['a prepend moves it even from the very start, which is the user\'s text', 'abc', 'S\n\nabc', 0, 3],
    ['a change before it moves it by the change', 'um dois tres', 'UM, dois tres', 8, 9],
    ['a change after it leaves it', 'um dois tres', 'um dois TRES!', 5, 5],
    ['inside what was replaced, it goes to the end of what replaced it', 'um dois tres', 'um 2 tres', 5, 4],
    ['an insertion right at it leaves it before the inserted text', 'ab', 'aXb', 1, 1],
    ['an empty field', '', 'novo', 0, 0],
  ])('%s', (_name, before, after, at, expected) => {
    expect(mapPlace(before, after, at)).toBe(expected);
  });
});
