import { useEffect, useRef, type RefObject } from 'react';

/** The root mark set while the user works the page with the keys, cleared by the pointer. */
export const FOCUS_KEYS_MARK = 'data-focus-keys';

/**
 * Marks the document while the last input was a key. WebKit does not treat focus that a script
 * moves after a pointer action as keyboard focus, even when the script acts on a key (a dialog's
 * Tab trap, opened with the mouse): the style sheet shows the focus ring on that mark as well.
 */
export function trackFocusSource(doc: Document = document): () => void {
  const root = doc.documentElement;
  const onKey = () => root.setAttribute(FOCUS_KEYS_MARK, '');
  const onPointer = () => root.removeAttribute(FOCUS_KEYS_MARK);
  const view = doc.defaultView ?? window;
  view.addEventListener('keydown', onKey, true);
  view.addEventListener('pointerdown', onPointer, true);
  return () => {
    view.removeEventListener('keydown', onKey, true);
    view.removeEventListener('pointerdown', onPointer, true);
  };
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

/** The controls inside `box` that Tab stops at, in order. */
export function focusablesIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (e) => e.tabIndex >= 0 && !e.matches(':disabled') && e.getClientRects().length > 0,
  );
}

/** Whether the element can take the focus from a user now: in the page, shown, enabled, not inert. */
export function canTakeFocus(el: Element | null): el is HTMLElement {
  return (
    el instanceof HTMLElement &&
    el !== el.ownerDocument.body &&
    el.isConnected &&
    el.getClientRects().length > 0 &&
    !el.matches(':disabled') &&
    !el.closest('[inert]')
  );
}

/**
 * What had the focus when a dialog or page opened gets it back when it closes (`active` turns
 * false, or the caller goes away), unless the user has put it elsewhere meanwhile: only focus held
 * by the closing view (`view`), or lost to the body, moves. When the opener is gone or can no
 * longer be focused, `fallback` names where the focus goes instead.
 */
export function useFocusReturn(
  active: boolean,
  view: RefObject<HTMLElement | null>,
  fallback?: () => HTMLElement | null | undefined,
) {
  const opener = useRef<Element | null>(null);
  const fallbackRef = useRef(fallback);
  fallbackRef.current = fallback;
  useEffect(() => {
    if (!active) return;
    opener.current = document.activeElement;
    return () => {
      const back = opener.current;
      opener.current = null;
      const held = document.activeElement;
      const lost = !held || held === document.body || !held.isConnected || view.current?.contains(held);
      if (!lost) return;
      const target = canTakeFocus(back) ? back : fallbackRef.current?.();
      target?.focus({ preventScroll: true });
    };
  }, [active]);
}
