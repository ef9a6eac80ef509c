import { useEffect, useRef, useState, type RefObject } from 'react';
import { prefersReducedMotion } from './transitions';

/**
 * A repeating timer that is switched on and off: `follow(true)` runs `tick` every `period` ms from
 * now on (a timer already running is kept), `follow(false)` stops it.
 */
export function switchedInterval(tick: () => void, period: number): (on: boolean) => void {
  let timer = 0;
  return (on) => {
    if (on && timer === 0) timer = window.setInterval(tick, period);
    if (!on && timer !== 0) {
      window.clearInterval(timer);
      timer = 0;
    }
  };
}

/**
 * Keeps the last non-null value for `delay` ms after the value becomes null, so that an exit
 * animation can play; `exiting` is true during that time. No delay under reduced motion.
 */
export function useExitDelay<T>(value: T | null, delay: number): { value: T | null; exiting: boolean } {
  const [kept, setKept] = useState<T | null>(value);
  const [exiting, setExiting] = useState(false);
  const last = useRef<T | null>(value);

  useEffect(() => {
    if (value !== null) {
      last.current = value;
      setKept(value);
      setExiting(false);
      return;
    }
    if (last.current === null) return;
    const wait = prefersReducedMotion() ? 0 : delay;
    setExiting(true);
    const timer = window.setTimeout(() => {
      last.current = null;
      setKept(null);
      setExiting(false);
    }, wait);
    return () => window.clearTimeout(timer);
  }, [value, delay]);

  return value !== null ? { value, exiting: false } : { value: kept, exiting };
}

/** Seconds since a start time in Unix seconds, refreshed every second; 0 while the start is null. */
export function useElapsedSeconds(startedAt: number | null | undefined): number {
  const since = () => (startedAt == null ? 0 : Date.now() / 1000 - startedAt);
  const [elapsed, setElapsed] = useState(since);
  useEffect(() => {
    setElapsed(since());
    if (startedAt == null) return;
    const timer = window.setInterval(() => setElapsed(since()), 1000);
    return () => window.clearInterval(timer);
  }, [startedAt]);
  return elapsed;
}

/**
 * While `open`, a press or a scroll anywhere outside the `inside` elements, or a resize of the
 * window, calls `dismiss` (a popup list closing the way menus do).
 */
export function useDismissOutside(open: boolean, inside: RefObject<HTMLElement | null>[], dismiss: () => void): void {
  const latest = useRef({ inside, dismiss });
  latest.current = { inside, dismiss };
  useEffect(() => {
    if (!open) return;
    const outside = (event: Event) => {
      const target = event.target as Node;
      if (latest.current.inside.some((ref) => ref.current?.contains(target))) return;
      latest.current.dismiss();
    };
    const resize = () => latest.current.dismiss();
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('scroll', outside, true);
    window.addEventListener('resize', resize);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('scroll', outside, true);
      window.removeEventListener('resize', resize);
    };
  }, [open]);
}
