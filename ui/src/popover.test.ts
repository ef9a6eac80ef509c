import { describe, expect, it } from 'vitest';
import { menuPosition, menuPositionAtPoint } from './popover';

const view = { width: 800, height: 600 };
const anchor = (left: number, top: number, bottom: number) => ({ getBoundingClientRect: () => ({ left, top, bottom }) });

describe('popover placement', () => {
  it.each([
    [[100, 40, 60], { left: 100, top: 64, origin: 'top left' }],
    [[700, 40, 60], { left: 572, top: 64, origin: 'top left' }],
    [[0, 40, 60], { left: 4, top: 64, origin: 'top left' }],
    // 600 − 316 = 284 px below: still opens downward.
    [[100, 296, 316], { left: 100, top: 320, origin: 'top left' }],
    [[100, 300, 317], { left: 100, bottom: 304, origin: 'bottom left' }],
  ])('under or above the anchor %j', ([left, top, bottom], expected) => {
    expect(menuPosition(anchor(left, top, bottom), view)).toEqual(expected);
  });

  it.each([
    [[50, 100], { left: 50, top: 100, origin: 'top left' }],
    [[790, 316], { left: 572, top: 316, origin: 'top left' }],
    [[50, 500], { left: 50, bottom: 100, origin: 'bottom left' }],
    [[50, 599], { left: 50, bottom: 4, origin: 'bottom left' }],
  ])('at the point %j', ([x, y], expected) => {
    expect(menuPositionAtPoint(x, y, view)).toEqual(expected);
  });
});
