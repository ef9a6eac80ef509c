import { useExitDelay } from '../../hooks';
import { RefreshIcon, SmallCloseIcon, Spinner, WarningIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_DIALOG } from '../../transitions';
import type { UpdaterHook } from './useUpdater';

/** The error notice at the top of the content sheet; it stays until dismissed or replaced. */
export function NoticeToast({ notice, onDismiss }: { notice: string | null; onDismiss: () => void }) {
  const t = useTexts();
  const { value, exiting } = useExitDelay(notice, EXIT_DELAY_DIALOG);
  if (value === null) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 top-4 z-30 flex justify-center">
      <div
        role="alert"
        data-closing={exiting ? '' : undefined}
        className="ol-toast ol-vt-toast pointer-events-auto flex w-[min(480px,calc(100%-40px))] items-start gap-3 rounded-2xl bg-inverse px-4 py-3 text-[14px] text-on-inverse shadow-toast"
      >
        <WarningIcon size={18} className="mt-px shrink-0 text-on-inverse-alert" />
        <span className="min-w-0 flex-1 break-words">{value}</span>
        <button
          type="button"
          aria-label={t.common.dismissNotice}
          title={t.common.dismissNotice}
          className="-mr-1 flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-on-inverse-muted hover:text-on-inverse"
          onClick={onDismiss}
        >
          <SmallCloseIcon />
        </button>
      </div>
    </div>
  );
}

/** The update pill at the bottom of the content sheet. */
export function UpdateBanner({ updater }: { updater: UpdaterHook }) {
  const t = useTexts();
  const { phase, version } = updater;
  if (phase === null) return null;
  const installing = phase === 'installing';
  const text = installing ? t.app.update.installing : phase === 'failed' ? t.app.update.failed : t.app.update.available(version ?? '');
  return (
    <div className="pointer-events-none absolute inset-x-0 bottom-4 z-30 flex justify-center">
      <div
        role="status"
        data-update-banner=""
        className="ol-toast pointer-events-auto flex max-w-[calc(100%-40px)] items-center gap-3 rounded-full bg-inverse py-2 pl-4 pr-2 text-[14px] text-on-inverse shadow-toast"
      >
        {installing ? (
          <Spinner size={16} className="shrink-0 text-on-inverse-success" />
        ) : (
          <RefreshIcon size={16} className="shrink-0 text-on-inverse-success" />
        )}
        <span className="min-w-0">{text}</span>
        {!installing && (
          <>
            <button
              type="button"
              className="ol-press h-8 rounded-full bg-inverse-raised px-3 font-semibold text-on-inverse"
              onClick={updater.install}
            >
              {phase === 'failed' ? t.app.update.retry : t.app.update.install}
            </button>
            <button
              type="button"
              aria-label={t.common.dismissNotice}
              title={t.common.dismissNotice}
              className="flex h-8 w-8 items-center justify-center rounded-full text-on-inverse-muted hover:text-on-inverse"
              onClick={updater.dismiss}
            >
              <SmallCloseIcon />
            </button>
          </>
        )}
      </div>
    </div>
  );
}
