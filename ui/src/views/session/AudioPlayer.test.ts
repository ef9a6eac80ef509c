import { describe, expect, it } from 'vitest';
import { reveal_scale } from './AudioPlayer';

describe('reveal_scale', () => {
  it.each([
    // Before the sweep every bar is flat; at the end every bar is whole.
    [0, 0, 0], [0, 1, 0], [1, 0, 1], [1, 1, 1],
    // The left edge leads: halfway through, the left bars are further along than the right ones.
    [0.5, 0, 1 - 0.2 ** 3], [0.5, 1, 1 - 0.8 ** 3],
    // The right edge starts only once progress passes 0.6 / 1.6.
    [0.375, 1, 0],
  ])('progress %d at %d gives %d', (progress, p, scale) => {
    expect(reveal_scale(progress, p)).toBeCloseTo(scale, 6);
  });
});
