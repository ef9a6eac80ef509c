import { describe, expect, it } from 'vitest';
import type { RecordingStatus } from '../../types';
import { topCentre, topRight } from '../widget/placement';
import { countdownPercent, formatCountdown, promptMode } from './countdown';

describe('formatCountdown', () => {
  it.each([[9, '0:09'], [119, '1:59'], [120, '2:00'], [0, '0:00'], [7.9, '0:07']])('%s s', (s, text) => {
    expect(formatCountdown(s)).toBe(text);
  });
});

describe('countdownPercent', () => {
  it.each([
    [7, 'callEnd', 70],
    [90, 'silence', 75],
    [120, 'silence', 100],
    [400, 'silence', 100],
    [1, 'silence', 1],
  ] as const)('%s s of %s', (s, mode, percent) => {
    expect(countdownPercent(s, mode)).toBe(percent);
  });
});

describe('promptMode', () => {
  const idle: RecordingStatus = { state: 'idle', session: null, call_active: false, call_end_stop_in: null, silence_stop_in: null };
  it.each([
    ['the call end before the silence', { state: 'recording', call_end_stop_in: 5, silence_stop_in: 30 }, false, 'callEnd'],
    ['the silence before a call', { state: 'recording', silence_stop_in: 30, call_active: true }, false, 'silence'],
    ['a call while idle', { call_active: true }, false, 'call'],
    ['nothing for a dismissed call', { call_active: true }, true, null],
    ['nothing for a call while recording', { state: 'recording', call_active: true }, false, null],
    ['nothing at all', {}, false, null],
  ] as const)('%s', (_name, change, dismissed, mode) => {
    expect(promptMode({ ...idle, ...change } as RecordingStatus, dismissed)).toBe(mode);
  });
});

describe('placement', () => {
  const second = { name: 'B', position: { x: 1920, y: -200 }, size: { width: 2560, height: 1440 }, scaleFactor: 2 };
  it('adds the monitor origin and scales the offset', () => {
    expect(topCentre(second, 328, 12)).toEqual({ x: 1920 + 1116, y: -200 + 24 });
    expect(topRight(second, 736, 16)).toEqual({ x: 1920 + 2560 - 736, y: -200 + 32 });
  });
});
