// A page that shows only the settings page, for the browser tests: the app's script is swapped for
// this one, so the page keeps the app's document, styles and shell. Closing the page unmounts it;
// window.__reopenSettings() shows it again.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { backend } from '../../src/backend';
import { startLanguageStore, syncUiLanguage } from '../../src/stores/language';
import { startThemeStore } from '../../src/stores/theme';
import { SettingsPage } from '../../src/views/settings/SettingsPage';

declare global {
  interface Window {
    __reopenSettings?: () => void;
  }
}

function Host() {
  const [open, setOpen] = useState(true);
  window.__reopenSettings = () => setOpen(true);
  return open ? <SettingsPage onClose={() => setOpen(false)} /> : <p data-testid="settings-closed">closed</p>;
}

startThemeStore();
startLanguageStore();
syncUiLanguage((language) => backend.setUiLanguage(language));
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Host />
  </StrictMode>,
);
