import { useSyncExternalStore } from 'react';
import { runViewTransition } from '../transitions';
import { onPreferenceChanged, readPreference, writePreference } from './storage';

export type ThemePreference = 'system' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

export const THEME_KEY = 'orlavine.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

// A new installation starts light; only an explicit "system" follows the desktop.
function readStoredTheme(): ThemePreference {
  const value = readPreference(THEME_KEY);
  return value === 'system' || value === 'light' || value === 'dark' ? value : 'light';
}

let preference: ThemePreference = typeof window === 'undefined' ? 'light' : readStoredTheme();
let resolved: Theme = 'light';
let snapshot: { preference: ThemePreference; theme: Theme } = { preference, theme: resolved };
const listeners = new Set<() => void>();

function systemIsDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

function applyTheme(): void {
  resolved = preference === 'system' ? (systemIsDark() ? 'dark' : 'light') : preference;
  document.documentElement.dataset.theme = resolved;
  snapshot = { preference, theme: resolved };
  for (const listener of [...listeners]) listener();
}

export const themePreference = {
  get: (): ThemePreference => preference,
  set(value: ThemePreference): void {
    preference = value;
    writePreference(THEME_KEY, value, '[theme]');
    applyTheme();
  },
};

export function resolvedTheme(): Theme {
  return resolved;
}

export function subscribeTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTheme(): { preference: ThemePreference; theme: Theme } {
  return useSyncExternalStore(subscribeTheme, () => snapshot);
}

let started = false;

export function startThemeStore(): void {
  if (started) return;
  started = true;
  preference = readStoredTheme();
  applyTheme();
  try {
    window.matchMedia(DARK_QUERY).addEventListener('change', () => {
      if (preference === 'system') applyTheme();
    });
  } catch {
    // Without media queries the system theme reads as light.
  }
  onPreferenceChanged(THEME_KEY, () => {
    preference = readStoredTheme();
    applyTheme();
  });
}

/** Radius that lets a circle around (x, y) cover the whole w × h window. */
export function revealRadius(x: number, y: number, width: number, height: number): number {
  return Math.hypot(Math.max(x, width - x), Math.max(y, height - y));
}

/** Stores the preference while the new theme grows as a circle from the given point. */
export function setThemeWithReveal(value: ThemePreference, point: { x: number; y: number }): void {
  const root = document.documentElement.style;
  root.setProperty('--ol-reveal-x', `${point.x}px`);
  root.setProperty('--ol-reveal-y', `${point.y}px`);
  root.setProperty('--ol-reveal-r', `${revealRadius(point.x, point.y, window.innerWidth, window.innerHeight)}px`);
  runViewTransition('theme', () => themePreference.set(value));
}
