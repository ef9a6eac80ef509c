import { BackIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import type { AccountHook } from '../main/useAccount';

export interface SettingsPageProps {
  account: AccountHook;
  onClose: () => void;
}

/** Stand-in for the settings page: its heading and the way back. */
export function SettingsPage({ onClose }: SettingsPageProps) {
  const t = useTexts();
  return (
    <div className="flex h-full flex-col gap-4 bg-sheet p-8" data-settings-page="">
      <button type="button" className="inline-flex items-center gap-2 self-start text-[14px] text-muted" onClick={onClose}>
        <BackIcon size={16} />
        {t.settings.nav.back}
      </button>
      <h1 className="m-0 font-serif text-[32px] font-normal text-ink">{t.settings.nav.title}</h1>
    </div>
  );
}
