import { flushSync } from 'react-dom';

export type TransitionKind = 'screen' | 'page' | 'theme' | 'panel';

export function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

interface ViewTransitionLike {
  ready: Promise<void>;
  finished: Promise<void>;
}

type DocumentWithTransitions = Document & {
  startViewTransition?: (update: () => void) => ViewTransitionLike;
};

/**
 * Whether the engine can run document view transitions in the program's windows. WebKitGTK runs
 * one by switching the whole view to accelerated compositing, and a window with a transparent
 * background (every window of the program) then stops showing the page for good: black without a
 * compositing manager, see-through with one. There the changes are made at once, as under reduced
 * motion.
 */
export function engineRunsViewTransitions(userAgent: string = navigator.userAgent): boolean {
  const webKit = /\bAppleWebKit\//.test(userAgent) && !/(Chrome|Chromium|CriOS|Edg)\//.test(userAgent);
  const linux = /\b(Linux|X11)\b/.test(userAgent);
  return !(webKit && linux);
}

// Only the latest transition may clear the root mark: an earlier one that ends later must not.
let transitionCounter = 0;

/** Runs a state change inside a document view transition whose kind the style sheet keys on. */
export function runViewTransition(kind: TransitionKind, change: () => void): void {
  const doc = document as DocumentWithTransitions;
  if (typeof doc.startViewTransition !== 'function' || !engineRunsViewTransitions() || doc.hidden || prefersReducedMotion()) {
    change();
    return;
  }
  const mine = ++transitionCounter;
  const root = document.documentElement;
  root.dataset.transition = kind;
  const transition = doc.startViewTransition.call(doc, () => {
    flushSync(change);
  });
  transition.ready.catch((error: unknown) => {
    if (!(error instanceof DOMException && error.name === 'AbortError')) console.error('[view-transition]', error);
  });
  const clear = () => {
    if (transitionCounter === mine) delete root.dataset.transition;
  };
  transition.finished.then(clear, clear);
}

/**
 * Runs `task` once the frame under way has been drawn, so that what it changes is drawn in a frame
 * of its own; at once in a hidden window, which draws no frames. The state it sets is rendered
 * before it returns: left to React's own scheduled render, which a busy engine may run only after
 * the next frame, it would be drawn together with whatever the next task changes.
 */
export function afterThisFrame(task: () => void): void {
  if (document.hidden || typeof requestAnimationFrame !== 'function') {
    task();
    return;
  }
  requestAnimationFrame(() => window.setTimeout(() => flushSync(task), 0));
}

export const EXIT_DELAY_MENU = 120;
export const EXIT_DELAY_DIALOG = 180;
