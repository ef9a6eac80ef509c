import { useEffect, useRef, type ReactNode } from 'react';
import { useExitDelay } from '../../hooks';
import { CheckIcon, CloseIcon, WarningIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_DIALOG } from '../../transitions';

// The page's modal frame, its yes/no confirmation, its notice and its success pill.

export function Modal({ open, labelledBy, onEscape, children }: {
  open: boolean;
  labelledBy: string;
  onEscape?: () => void;
  children: ReactNode;
}) {
  const shown = useExitDelay(open ? true : null, EXIT_DELAY_DIALOG);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    box.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, [open]);
  if (!shown.value) return null;
  return (
    <div
      className="ol-scrim fixed inset-0 z-50 flex items-center justify-center bg-scrim"
      data-closing={shown.exiting ? '' : undefined}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && onEscape) {
          e.stopPropagation();
          onEscape();
        }
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        className="ol-dialog w-[420px] max-w-[calc(100%-40px)] rounded-2xl border border-line bg-sheet p-6 text-ink shadow-dialog"
      >
        {children}
      </div>
    </div>
  );
}

export function ConfirmDialog({ open, title, body, action, danger, onConfirm, onCancel }: {
  open: boolean;
  title: string;
  body: string;
  action: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useTexts();
  return (
    <Modal open={open} labelledBy="session-confirm-title" onEscape={onCancel}>
      <h2 id="session-confirm-title" className="font-serif text-[21px]">{title}</h2>
      <p className="mt-2 text-sm text-body">{body}</p>
      <div className="mt-6 flex justify-end gap-2">
        <button type="button" data-autofocus className="ol-press h-9 rounded-full px-4 text-sm hover:bg-hover" onClick={onCancel}>
          {t.common.cancel}
        </button>
        <button
          type="button"
          className={`ol-press h-9 rounded-full px-4 text-sm font-semibold ${danger ? 'bg-recording text-white' : 'bg-accent text-on-accent'}`}
          onClick={onConfirm}
        >
          {action}
        </button>
      </div>
    </Modal>
  );
}

export function NoticeToast({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  const t = useTexts();
  const shown = useExitDelay(text, EXIT_DELAY_DIALOG);
  if (shown.value === null) return null;
  return (
    <div
      role="alert"
      data-closing={shown.exiting ? '' : undefined}
      className="ol-toast fixed left-1/2 top-12 z-40 flex max-w-[560px] -translate-x-1/2 items-start gap-2 rounded-xl border border-danger-line bg-sheet px-4 py-3 text-sm text-ink shadow-toast"
    >
      <WarningIcon size={16} className="mt-0.5 shrink-0 text-recording" />
      <span className="flex-1 whitespace-pre-line">{shown.value}</span>
      <button type="button" aria-label={t.common.dismissNotice} className="ol-icon -mr-1 h-6 w-6 rounded-md" onClick={onDismiss}>
        <CloseIcon size={14} />
      </button>
    </div>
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
