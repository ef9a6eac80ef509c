import { useSyncExternalStore } from 'react';
import { backend } from '../../backend';
import { languagePreference, subscribeLanguage, useTexts, type LanguagePreference } from '../../stores/language';
import { setThemeWithReveal, useTheme, type ThemePreference } from '../../stores/theme';
import type { TranscriptionLanguage } from '../../types';
import { ChoiceGroup, SubHeading, useOptimisticSetting } from './ChoiceGroup';

const THEMES: ThemePreference[] = ['system', 'light', 'dark'];

function Miniature({ dark }: { dark: boolean }) {
  const frame = dark ? '#22201b' : '#f3f1e7';
  const sheet = dark ? '#2b2923' : '#fff';
  const line = dark ? '#3b3932' : '#e4e0d2';
  const ink = dark ? '#f1efe6' : '#23211a';
  return (
    <svg viewBox="0 0 160 100" preserveAspectRatio="xMidYMid slice" className="block h-full w-full" aria-hidden="true">
      <rect width="160" height="100" fill={frame} />
      <rect x="10" y="12" width="34" height="6" rx="3" fill={ink} opacity=".55" />
      <rect x="10" y="26" width="28" height="4" rx="2" fill={ink} opacity=".25" />
      <rect x="10" y="34" width="30" height="4" rx="2" fill={ink} opacity=".25" />
      <rect x="52" y="10" width="100" height="84" rx="6" fill={sheet} stroke={line} />
      <rect x="62" y="22" width="56" height="7" rx="3.5" fill={ink} opacity=".7" />
      <rect x="62" y="36" width="78" height="4" rx="2" fill={ink} opacity=".2" />
      <rect x="62" y="45" width="70" height="4" rx="2" fill={ink} opacity=".2" />
      <rect x="62" y="60" width="30" height="10" rx="5" fill="#3f6e1a" />
    </svg>
  );
}

export function ThemePicker() {
  const t = useTexts().settings.appearance;
  const { preference } = useTheme();
  return (
    <div role="radiogroup" aria-label={t.radioLabel} className="grid grid-cols-3 gap-4">
      {THEMES.map((option) => {
        const checked = option === preference;
        return (
          <button
            key={option}
            type="button"
            role="radio"
            aria-checked={checked}
            data-checked={checked ? '' : undefined}
            className="ol-theme-option border-0 bg-transparent p-0 text-left text-[14px] text-ink"
            onClick={(event) => {
              const frame = event.currentTarget.querySelector('.ol-theme-frame')?.getBoundingClientRect();
              const point = frame
                ? { x: frame.left + frame.width / 2, y: frame.top + frame.height / 2 }
                : { x: event.clientX, y: event.clientY };
              setThemeWithReveal(option, point);
            }}
          >
            <span className="ol-theme-frame relative block">
              <Miniature dark={option === 'dark'} />
              {option === 'system' && (
                <span className="absolute inset-0" style={{ clipPath: 'polygon(62% 0, 100% 0, 100% 100%, 38% 100%)' }}>
                  <Miniature dark />
                </span>
              )}
            </span>
            <span className="ol-theme-label">
              <span className="ol-theme-dot" />
              {t.options[option]}
            </span>
          </button>
        );
      })}
    </div>
  );
}

export function LanguagePicker() {
  const t = useTexts().settings.language;
  const preference = useSyncExternalStore(subscribeLanguage, languagePreference.get);
  return (
    <section className="mt-8">
      <SubHeading title={t.title} lead={t.lead} />
      <ChoiceGroup<LanguagePreference>
        label={t.title}
        value={preference}
        onChange={(value) => languagePreference.set(value)}
        choices={[
          { value: 'system', label: t.system },
          { value: 'pt', label: t.pt, lang: 'pt-BR' },
          { value: 'en', label: t.en, lang: 'en' },
        ]}
      />
    </section>
  );
}

export function AutostartPicker() {
  const t = useTexts().settings.startup;
  const setting = useOptimisticSetting(
    () => backend.autostartEnabled().then((on) => (on ? 'on' : 'off') as 'on' | 'off'),
    (choice: 'on' | 'off') => backend.setAutostart(choice === 'on'),
  );
  return (
    <section className="mt-8">
      <SubHeading title={t.title} lead={t.lead} />
      <ChoiceGroup<'on' | 'off'>
        label={t.title}
        value={setting.value}
        onChange={setting.change}
        error={setting.error}
        choices={[
          { value: 'on', label: t.on },
          { value: 'off', label: t.off },
        ]}
      />
    </section>
  );
}

export function TranscriptionLanguagePicker() {
  const t = useTexts().settings.transcription.language;
  const setting = useOptimisticSetting<TranscriptionLanguage>(
    () => backend.transcriptionLanguage(),
    (language) => backend.setTranscriptionLanguage(language),
  );
  return (
    <section>
      <SubHeading title={t.title} lead={t.lead} />
      <ChoiceGroup<TranscriptionLanguage>
        label={t.title}
        value={setting.value}
        onChange={setting.change}
        error={setting.error}
        choices={[
          { value: 'auto', label: t.auto },
          { value: 'pt', label: t.pt, lang: 'pt-BR' },
          { value: 'en', label: t.en, lang: 'en' },
        ]}
      />
    </section>
  );
}
