import { useEffect, useRef, type ReactNode } from 'react';
import { useExitDelay } from '../../hooks';
import { CheckIcon } from '../../icons';
import { EXIT_DELAY_DIALOG } from '../../transitions';
import { DialogLayer } from '../main/ConfirmDialog';

// The page's own modal (in the window's modal layer) and its success pill.

/** A modal that only its own buttons close: neither Escape nor a press beside it does. */
export function Modal({ open, labelledBy, children }: { open: boolean; labelledBy: string; children: ReactNode }) {
  const shown = useExitDelay(open ? true : null, EXIT_DELAY_DIALOG);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    box.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, [open]);
  if (!shown.value) return null;
  return (
    <DialogLayer labelledBy={labelledBy} exiting={shown.exiting} boxRef={box}>
      {children}
    </DialogLayer>
  );
}

export function SuccessPill({ text }: { text: string | null }) {
  const shown = useExitDelay(text, EXIT_DELAY_DIALOG);
  if (shown.value === null) return null;
  return (
    <div
      role="status"
      data-closing={shown.exiting ? '' : undefined}
      className="ol-toast inline-flex h-8 items-center gap-1.5 rounded-full bg-inverse px-3 text-[13px] text-on-inverse shadow-toast"
    >
      <CheckIcon size={14} className="text-on-inverse-success" />
      {shown.value}
    </div>
  );
}
