import type { RecordingStatus } from '../../types';

export type PromptMode = 'call' | 'callEnd' | 'silence';

/** Full spans of the program's own countdowns, in seconds. */
export const FULL_COUNTDOWN: Record<'callEnd' | 'silence', number> = { callEnd: 10, silence: 120 };

/** 0:09, 1:59, 2:00. */
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Width of the countdown bar in percent. */
export function countdownPercent(countdown: number, mode: 'callEnd' | 'silence'): number {
  return Math.round(Math.min(100, (countdown / FULL_COUNTDOWN[mode]) * 100));
}

/** The countdowns come first (the call end before the silence), then an undismissed call while idle. */
export function promptMode(status: RecordingStatus, dismissed: boolean): PromptMode | null {
  if (status.call_end_stop_in != null) return 'callEnd';
  if (status.silence_stop_in != null) return 'silence';
  if (callActive(status) && !dismissed) return 'call';
  return null;
}

export function callActive(status: RecordingStatus): boolean {
  return status.call_active === true && status.state === 'idle';
}
