import type { Monitor } from '../../bridge';

// Both answers are physical pixels on the whole desktop: the monitor's own origin is part of them, so a
// window lands on that monitor even when it is not the primary one.

/** A window of physical `width` centred at the top of the monitor, `offset` logical px down. */
export function topCentre(monitor: Monitor, width: number, offset: number): { x: number; y: number } {
  return {
    x: monitor.position.x + Math.round((monitor.size.width - width) / 2),
    y: monitor.position.y + Math.round(offset * monitor.scaleFactor),
  };
}

/** A window of physical `width` in the top-right corner of the monitor, `offset` logical px down. */
export function topRight(monitor: Monitor, width: number, offset: number): { x: number; y: number } {
  return {
    x: monitor.position.x + monitor.size.width - width,
    y: monitor.position.y + Math.round(offset * monitor.scaleFactor),
  };
}
