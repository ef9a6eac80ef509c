import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from 'react';
import { backend } from '../../backend';
import { focusablesIn, useFocusReturn } from '../../focus';
import {
  BackIcon, ExternalLinkIcon, GearIcon, MicIcon, PeopleIcon, SoundBarsIcon, SparkleIcon, TextLinesIcon,
  type IconProps,
} from '../../icons';
import { useTexts } from '../../stores/language';
import { appVersion } from '../../window';
import { AudioDevicePickers } from './AudioDevicePickers';
import { CorrectionsEditor } from './CorrectionsEditor';
import { McpPanel } from './McpPanel';
import { AutostartPicker, LanguagePicker, ThemePicker, TranscriptionLanguagePicker } from './pickers';
import { StoragePanel } from './StoragePanel';
import { useAccount, type AccountHook } from '../main/useAccount';

export const SECTIONS = ['conta', 'aparencia', 'audio', 'transcricao', 'integracoes', 'armazenamento'] as const;
export type Section = (typeof SECTIONS)[number];

const SECTION_ICONS: Record<Section, ComponentType<IconProps>> = {
  conta: PeopleIcon,
  aparencia: SparkleIcon,
  audio: MicIcon,
  transcricao: TextLinesIcon,
  integracoes: GearIcon,
  armazenamento: SoundBarsIcon,
};

/** How far below the page's top edge a section's top may be and still count as the one being read. */
export const SPY_THRESHOLD = 120;

/**
 * The last section whose top is at or above the threshold; the first one when none is. Scrolled to
 * the end, the last section: a short one never reaches the threshold.
 */
export function activeSection(page: HTMLElement): Section {
  if (page.scrollTop > 0 && page.scrollTop + page.clientHeight >= page.scrollHeight - 1) return SECTIONS[SECTIONS.length - 1];
  const threshold = page.getBoundingClientRect().top + SPY_THRESHOLD;
  let active: Section = 'conta';
  for (const section of SECTIONS) {
    const element = document.getElementById(`settings-${section}`);
    if (element && element.getBoundingClientRect().top <= threshold) active = section;
  }
  return active;
}

export interface SettingsPageProps {
  onClose: () => void;
  /** The main window's account; the page keeps its own when none is given. */
  account?: AccountHook;
}

export function SettingsPage({ onClose, account }: SettingsPageProps) {
  return account ? <SettingsView onClose={onClose} account={account} /> : <SettingsWithOwnAccount onClose={onClose} />;
}

function SettingsWithOwnAccount({ onClose }: { onClose: () => void }) {
  return <SettingsView onClose={onClose} account={useAccount(true)} />;
}

function SettingsView({ onClose, account }: { onClose: () => void; account: AccountHook }) {
  const texts = useTexts();
  const t = texts.settings;
  const [active, setActive] = useState<Section>('conta');
  const [version, setVersion] = useState('');
  const page = useRef<HTMLDivElement>(null);
  const back = useRef<HTMLButtonElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // The focus comes into the page when it opens and goes back to what opened it when it closes;
  // when that is gone (a sidebar folded meanwhile), to the first control of the main content.
  useFocusReturn(true, page, () => {
    const main = document.querySelector<HTMLElement>('[data-view=main] main');
    return main ? focusablesIn(main)[0] : null;
  });
  useEffect(() => {
    back.current?.focus({ preventScroll: true });
  }, []);

  useEffect(() => {
    let alive = true;
    appVersion().then(
      (v) => alive && setVersion(v),
      (error: unknown) => console.warn('read app version', error),
    );
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      alive = false;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  // A section chosen in the list stays marked while the page glides to it, wherever that scroll
  // stops; the user's own wheel, touch, key or pointer hands the mark back to the scroll.
  const chosen = useRef(false);
  const choose = (section: Section) => {
    chosen.current = true;
    setActive(section);
    document.getElementById(`settings-${section}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  const userScrolls = () => {
    chosen.current = false;
  };

  return (
    <div
      ref={page}
      className="ol-vt-settings fixed inset-x-0 bottom-0 top-10 z-40 overflow-y-auto bg-frame text-ink"
      data-testid="settings-page"
      onScroll={() => !chosen.current && page.current && setActive(activeSection(page.current))}
      onWheel={userScrolls}
      onTouchStart={userScrolls}
      onKeyDown={userScrolls}
      onPointerDown={userScrolls}
    >
      <div className="mx-auto flex max-w-[1080px] gap-10 px-8 pb-24 pt-8">
        <SettingsNav active={active} version={version} onChoose={choose} onClose={onClose} backRef={back} />
        <div className="min-w-0 flex-1">
          <div className="max-w-[760px] rounded-3xl border border-line bg-sheet px-10 py-8 shadow-sheet">
            <Section id="conta" heading={t.account.heading}>
              <AccountCard account={account} />
            </Section>
            <Section id="aparencia" heading={t.appearance.heading} lead={t.appearance.lead}>
              <ThemePicker />
              <LanguagePicker />
              <AutostartPicker />
            </Section>
            <Section id="audio" heading={t.audio.heading} lead={t.audio.lead}>
              <AudioDevicePickers />
            </Section>
            <Section id="transcricao" heading={t.transcription.heading} lead={t.transcription.lead}>
              <TranscriptionLanguagePicker />
              <div className="mt-8">
                <h3 className="m-0 text-[15px] font-semibold text-ink">{t.transcription.correctionsHeading}</h3>
                <p className="m-0 mb-3 mt-1 text-[13px] text-muted">{t.transcription.correctionsLead}</p>
                <CorrectionsEditor />
              </div>
            </Section>
            <Section id="integracoes" heading={t.integrations.heading} lead={t.integrations.lead}>
              <McpPanel />
            </Section>
            <Section id="armazenamento" heading={t.storage.heading} lead={t.storage.lead} last>
              <StoragePanel />
            </Section>
          </div>
        </div>
      </div>
    </div>
  );
}

function SettingsNav({ active, version, onChoose, onClose, backRef }: {
  active: Section;
  version: string;
  onChoose: (section: Section) => void;
  onClose: () => void;
  backRef: React.RefObject<HTMLButtonElement | null>;
}) {
  const t = useTexts().settings.nav;
  const list = useRef<HTMLUListElement>(null);
  const [indicator, setIndicator] = useState<{ top: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const item = list.current?.querySelector<HTMLElement>(`[data-section="${active}"]`);
    if (item) setIndicator({ top: item.offsetTop, height: item.offsetHeight });
  }, [active, t]);

  return (
    <nav className="sticky top-8 flex h-[calc(100vh-176px)] w-[220px] shrink-0 flex-col self-start">
      <button
        ref={backRef}
        type="button"
        className="ol-press -ml-2 inline-flex items-center gap-2 self-start rounded-full px-2 py-1 text-[13px] text-muted hover:bg-hover hover:text-ink"
        onClick={onClose}
      >
        <BackIcon size={16} />
        {t.back}
      </button>
      <h1 className="m-0 mt-5 font-serif text-[30px] font-normal tracking-tight" style={{ fontVariationSettings: '"SOFT" 100' }}>
        {t.title}
      </h1>
      <ul ref={list} aria-label={t.sectionLabel} className="relative m-0 mt-5 list-none p-0">
        {indicator && (
          <span
            aria-hidden="true"
            className="absolute inset-x-0 rounded-lg bg-hover transition-all duration-300 ease-ol"
            style={{ top: indicator.top, height: indicator.height }}
          />
        )}
        {SECTIONS.map((section) => {
          const Icon = SECTION_ICONS[section];
          const current = section === active;
          return (
            <li key={section} data-section={section} className="relative">
              <button
                type="button"
                aria-current={current ? 'true' : undefined}
                className={`flex w-full items-center gap-3 rounded-lg bg-transparent px-3 py-2 text-left text-[14px] ${
                  current ? 'font-semibold text-ink' : 'text-muted hover:text-ink'
                }`}
                onClick={() => onChoose(section)}
              >
                <Icon size={16} />
                {t.sections[section]}
              </button>
            </li>
          );
        })}
      </ul>
      <p className="m-0 mt-auto font-mono text-[11px] text-faint" data-testid="settings-version">
        orlavine {version}
      </p>
    </nav>
  );
}

function Section({ id, heading, lead, last, children }: {
  id: Section;
  heading: string;
  lead?: string;
  last?: boolean;
  children: React.ReactNode;
}) {
  return (
    <section id={`settings-${id}`} className={last ? '' : 'mb-12 border-b border-line-soft pb-12'}>
      <h2 className="m-0 font-serif text-[23px] font-normal tracking-tight" style={{ fontVariationSettings: '"SOFT" 100' }}>
        {heading}
      </h2>
      {lead && <p className="m-0 mt-1 text-[14px] text-muted">{lead}</p>}
      <div className="mt-5">{children}</div>
    </section>
  );
}

function AccountCard({ account }: { account: AccountHook }) {
  const t = useTexts().settings.account;
  const email = account.state?.email ?? '';
  return (
    <div>
      <div className="flex items-center gap-4 rounded-2xl border border-line p-4">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-accent-soft font-semibold text-accent-fg">
          {email.charAt(0).toLowerCase()}
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate text-[14px] font-semibold text-ink" title={email}>{email}</span>
          <span className="block text-[13px] text-muted">{t.fallback}</span>
        </span>
        <button
          type="button"
          className="ol-press inline-flex items-center gap-2 rounded-full border border-line bg-sheet px-3 py-1.5 text-[13px] text-ink hover:bg-hover"
          onClick={() => void backend.openSite('/account').catch((error: unknown) => console.warn('[account]', error))}
        >
          {t.manage}
          <ExternalLinkIcon size={14} />
        </button>
      </div>
      {account.error && (
        <p role="alert" className="m-0 mt-3 rounded-lg border border-danger-line bg-recording-tint px-3 py-2 text-[13px] text-recording-dark">
          {account.error}
        </p>
      )}
      <div className="mt-5 flex items-center gap-4 border-t border-line-soft pt-5">
        <p className="m-0 flex-1 text-[13px] text-muted">{t.signOutNote}</p>
        <button
          type="button"
          className="ol-press rounded-full border border-danger-line px-4 py-2 text-[13px] text-recording-dark hover:bg-recording-tint"
          onClick={account.signOut}
        >
          {t.signOut}
        </button>
      </div>
    </div>
  );
}
