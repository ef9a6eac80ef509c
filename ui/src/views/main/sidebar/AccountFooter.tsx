import { GearIcon } from '../../../icons';
import { useTexts } from '../../../stores/language';
import type { AccountHook } from '../useAccount';

export function AccountFooter({ account, onOpenSettings }: { account: AccountHook; onOpenSettings: () => void }) {
  const t = useTexts();
  const email = account.state?.email ?? '';
  return (
    <div className="flex items-center gap-2 border-t border-line-soft px-3 py-2.5">
      <button type="button" className="flex min-w-0 flex-1 items-center gap-2.5 rounded-xl p-1 text-left hover:bg-hover"
        onClick={onOpenSettings}>
        <span aria-hidden="true" className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-brown-soft font-semibold text-brown">
          {email.slice(0, 1).toLowerCase()}
        </span>
        <span className="flex min-w-0 flex-col leading-tight">
          <span className="truncate text-[13px] text-ink" title={email}>{email}</span>
          <span className="text-[11.5px] text-muted">{t.sidebar.accountFooter.fallback}</span>
        </span>
      </button>
      <button type="button" className="ol-icon-btn h-8 w-8" aria-label={t.sidebar.accountFooter.settingsLabel}
        title={t.sidebar.accountFooter.settingsLabel} onClick={onOpenSettings}>
        <GearIcon size={17} />
      </button>
    </div>
  );
}
