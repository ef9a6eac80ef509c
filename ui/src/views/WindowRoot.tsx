import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { backend } from '../backend';
import { trackFocusSource } from '../focus';
import { startLanguageStore, syncUiLanguage } from '../stores/language';
import { startThemeStore } from '../stores/theme';
import { currentWindowLabel, type WindowLabel } from '../window';
import { MainApp } from './main/MainApp';
import { CallPromptWindow } from './prompt/CallPromptWindow';
import { WidgetWindow } from './widget/WidgetWindow';

const ROOT_VIEWS: Record<WindowLabel, () => React.JSX.Element> = {
  main: MainApp,
  widget: WidgetWindow,
  callprompt: CallPromptWindow,
};

/** Starts the page of one window: label, document marks, stores, then the root view of the label. */
export function startWindowRoot(container: HTMLElement): void {
  const label = currentWindowLabel();
  if (label !== 'main') document.documentElement.dataset.window = label;
  startThemeStore();
  startLanguageStore();
  trackFocusSource();
  // Only the main window speaks for the interface language; the small windows follow it.
  if (label === 'main') syncUiLanguage((language) => backend.setUiLanguage(language));
  const View = ROOT_VIEWS[label];
  createRoot(container).render(
    <StrictMode>
      <View />
    </StrictMode>,
  );
}
