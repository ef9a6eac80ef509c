import { useSyncExternalStore } from 'react';
import { textTables, type Language, type TextTable } from '../i18n';
import { onPreferenceChanged, readPreference, writePreference } from './storage';

export type LanguagePreference = 'system' | 'pt' | 'en';

export const LANGUAGE_KEY = 'orlavine.language';

function readStoredLanguage(): LanguagePreference {
  const value = readPreference(LANGUAGE_KEY);
  return value === 'pt' || value === 'en' || value === 'system' ? value : 'system';
}

/** "pt" for any Portuguese browser language (pt-BR, pt-PT, ...), else "en". */
export function languageFromBrowser(browserLanguage: string | undefined): Language {
  return (browserLanguage ?? '').toLowerCase().startsWith('pt') ? 'pt' : 'en';
}

let preference: LanguagePreference = typeof window === 'undefined' ? 'system' : readStoredLanguage();
let resolved: Language = resolve();
const listeners = new Set<() => void>();

function resolve(): Language {
  if (preference === 'pt' || preference === 'en') return preference;
  return languageFromBrowser(typeof navigator === 'undefined' ? undefined : navigator.language);
}

function applyLanguage(): void {
  resolved = resolve();
  document.documentElement.lang = resolved === 'pt' ? 'pt-BR' : 'en';
  for (const listener of [...listeners]) listener();
}

export const languagePreference = {
  get: (): LanguagePreference => preference,
  set(value: LanguagePreference): void {
    preference = value;
    writePreference(LANGUAGE_KEY, value, '[language]');
    applyLanguage();
  },
};

export function resolvedLanguage(): Language {
  return resolved;
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function currentTexts(): TextTable {
  return textTables[resolved];
}

export function useTexts(): TextTable {
  return useSyncExternalStore(subscribeLanguage, currentTexts);
}

let started = false;

/** Applies the stored language and follows the browser language and the other windows' changes. */
export function startLanguageStore(): void {
  if (started) return;
  started = true;
  preference = readStoredLanguage();
  applyLanguage();
  window.addEventListener('languagechange', () => {
    if (preference === 'system') applyLanguage();
  });
  onPreferenceChanged(LANGUAGE_KEY, () => {
    preference = readStoredLanguage();
    applyLanguage();
  });
}

/**
 * Keeps the program's own texts (tray menu, native notices) in the interface language: sends the
 * resolved language now and whenever it changes. Only the main window calls this.
 */
export function syncUiLanguage(send: (language: Language) => Promise<unknown>): () => void {
  let sent: Language | null = null;
  const push = () => {
    const language = resolved;
    if (language === sent) return;
    sent = language;
    send(language).catch((error) => console.error('[language]', error));
  };
  push();
  return subscribeLanguage(push);
}
