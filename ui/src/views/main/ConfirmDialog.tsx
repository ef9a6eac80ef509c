import { useCallback, useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { focusablesIn, useFocusReturn } from '../../focus';
import { useExitDelay } from '../../hooks';
import { useTexts } from '../../stores/language';
import { layerHost } from '../../layers';
import { EXIT_DELAY_DIALOG } from '../../transitions';

export interface ConfirmRequest {
  title: string;
  body: string;
  action: string;
  details?: ReactNode;
  danger?: boolean;
}

interface Pending {
  request: ConfirmRequest;
  answer: (confirmed: boolean) => void;
}

/** One question at a time: a new request replaces the shown one, which then counts as refused. */
export function useConfirm(): { confirm: (request: ConfirmRequest) => Promise<boolean>; dialog: ReactNode } {
  const [pending, setPending] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);

  const settle = useCallback((confirmed: boolean) => {
    const shown = current.current;
    if (!shown) return;
    current.current = null;
    setPending(null);
    shown.answer(confirmed);
  }, []);

  const confirm = useCallback((request: ConfirmRequest) => {
    return new Promise<boolean>((resolve) => {
      const previous = current.current;
      const next = { request, answer: resolve };
      current.current = next;
      setPending(next);
      previous?.answer(false);
    });
  }, []);

  useEffect(() => () => current.current?.answer(false), []);

  const dialog = <ConfirmDialog pending={pending} onAnswer={settle} />;
  return { confirm, dialog };
}

function ConfirmDialog({ pending, onAnswer }: { pending: Pending | null; onAnswer: (confirmed: boolean) => void }) {
  const t = useTexts();
  const { value, exiting } = useExitDelay(pending, EXIT_DELAY_DIALOG);
  const titleId = useId();
  const bodyId = useId();
  const actionRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!pending) return;
    (pending.request.danger ? cancelRef : actionRef).current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onAnswer(false);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [pending, onAnswer]);

  if (!value) return null;
  const { request } = value;
  return (
    <DialogLayer role="alertdialog" labelledBy={titleId} describedBy={bodyId} exiting={exiting} onDismiss={() => onAnswer(false)}>
      <h2 id={titleId} className={DIALOG_TITLE}>
        {request.title}
      </h2>
      <p id={bodyId} className="mb-0 mt-2 text-[14px] text-muted">
        {request.body}
      </p>
      {request.details && <div className="mt-4">{request.details}</div>}
      <div className="mt-6 flex flex-wrap justify-end gap-2">
        <button
          ref={cancelRef}
          type="button"
          className={DIALOG_CANCEL}
          onClick={() => onAnswer(false)}
          disabled={exiting}
        >
          {t.common.cancel}
        </button>
        <button
          ref={actionRef}
          type="button"
          data-confirm-action=""
          className={
            request.danger
              ? 'ol-press h-10 rounded-full border border-danger-line bg-recording-tint px-4 text-[14px] font-semibold text-recording-dark'
              : DIALOG_ACTION
          }
          onClick={() => onAnswer(true)}
          disabled={exiting}
        >
          {request.action}
        </button>
      </div>
    </DialogLayer>
  );
}

export const DIALOG_TITLE = 'm-0 font-serif text-[26px] font-normal leading-tight text-ink';
export const DIALOG_CANCEL = 'ol-press h-10 rounded-full px-4 text-[14px] text-ink hover:bg-hover';
export const DIALOG_ACTION =
  'ol-press h-10 rounded-full bg-accent px-4 text-[14px] font-semibold text-on-accent hover:bg-accent-hover';

/**
 * Keeps the keyboard focus inside `box` while `active`: Tab and Shift+Tab go round its controls, and
 * focus taken by anything outside it (a click beside the box, a window shortcut that focuses a field
 * behind the scrim) comes back to where it was inside.
 */
function useFocusTrap(box: RefObject<HTMLDivElement | null>, active: boolean) {
  useEffect(() => {
    if (!active) return;
    let last: HTMLElement | null = null;
    const onKey = (event: KeyboardEvent) => {
      const layer = box.current;
      if (event.key !== 'Tab' || event.defaultPrevented || !layer) return;
      event.preventDefault();
      const items = focusablesIn(layer);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const step = event.shiftKey ? -1 : 1;
      const next = at < 0 ? (event.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
      items[next].focus();
    };
    const onFocusIn = (event: FocusEvent) => {
      const layer = box.current;
      if (!layer || !(event.target instanceof Node)) return;
      if (layer.contains(event.target)) {
        last = event.target as HTMLElement;
        return;
      }
      const back = last && layer.contains(last) && focusablesIn(layer).includes(last) ? last : focusablesIn(layer)[0] ?? layer;
      back.focus();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
    };
  }, [box, active]);
}

/**
 * The window's modal layer: a full-window scrim above everything, portalled to the window's layers
 * (`layerHost`) so that no container of the page (the content sheet clips and contains its
 * children) can hold it inside its own box, and the dialog box in its middle, which keeps the focus until it starts to
 * leave and then hands it back to what had it before. A press on the scrim beside the box calls `onDismiss` when there is one.
 */
export function DialogLayer({ role = 'dialog', labelledBy, describedBy, exiting, onDismiss, boxRef, children }: {
  role?: 'dialog' | 'alertdialog';
  labelledBy: string;
  describedBy?: string;
  exiting: boolean;
  onDismiss?: () => void;
  boxRef?: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}) {
  const ownBox = useRef<HTMLDivElement>(null);
  const box = boxRef ?? ownBox;
  useFocusTrap(box, !exiting);
  // What opened the dialog has the focus again as soon as it starts to leave.
  useFocusReturn(!exiting, box);
  return createPortal(
    <div
      className="ol-scrim fixed inset-0 z-[100] flex items-center justify-center bg-scrim p-6"
      data-closing={exiting ? '' : undefined}
      onMouseDown={(event) => {
        if (onDismiss && event.target === event.currentTarget && !exiting) onDismiss();
      }}
    >
      <div
        ref={box}
        role={role}
        tabIndex={-1}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        className="ol-dialog w-full max-w-[440px] rounded-[22px] border border-line bg-raised p-7 text-ink shadow-dialog outline-none"
      >
        {children}
      </div>
    </div>,
    layerHost(),
  );
}
