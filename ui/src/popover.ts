// Placement of the 224 × 280 px popovers (folder menu and the like), kept 4 px inside the window.

export const POPOVER_WIDTH = 224;
export const POPOVER_MAX_HEIGHT = 280;
const MARGIN = 4;

export type PopoverPosition =
  | { left: number; top: number; origin: 'top left' }
  | { left: number; bottom: number; origin: 'bottom left' };

interface Viewport {
  width: number;
  height: number;
}

function viewport(): Viewport {
  return { width: window.innerWidth, height: window.innerHeight };
}

function clampLeft(x: number, width: number): number {
  return Math.min(Math.max(x, MARGIN), width - POPOVER_WIDTH - MARGIN);
}

export function menuPosition(
  anchor: { getBoundingClientRect(): { left: number; top: number; bottom: number } },
  view: Viewport = viewport(),
): PopoverPosition {
  const rect = anchor.getBoundingClientRect();
  const left = clampLeft(rect.left, view.width);
  if (view.height - rect.bottom >= POPOVER_MAX_HEIGHT + MARGIN) {
    return { left, top: rect.bottom + MARGIN, origin: 'top left' };
  }
  return { left, bottom: view.height - rect.top + MARGIN, origin: 'bottom left' };
}

export function menuPositionAtPoint(x: number, y: number, view: Viewport = viewport()): PopoverPosition {
  const left = clampLeft(x, view.width);
  if (view.height - y >= POPOVER_MAX_HEIGHT + MARGIN) return { left, top: y, origin: 'top left' };
  return { left, bottom: Math.max(MARGIN, view.height - y), origin: 'bottom left' };
}
