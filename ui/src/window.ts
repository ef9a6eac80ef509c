import { shell, type Monitor } from './bridge';

export type WindowLabel = 'main' | 'widget' | 'callprompt';

/** The label of the window this page runs in; anything missing, unreadable or unknown is `main`. */
export function currentWindowLabel(): WindowLabel {
  try {
    const label: unknown = shell().window.label;
    if (label === 'widget' || label === 'callprompt') return label;
  } catch {
    // A shell without a readable label still gets the main interface.
  }
  return 'main';
}

/** Shell operations on the current window, or on another window when a label is given. */
export const shellWindow = {
  show: (label?: WindowLabel) => shell().window.show(label),
  hide: (label?: WindowLabel) => shell().window.hide(label),
  unminimize: (label?: WindowLabel) => shell().window.unminimize(label),
  setFocus: (label?: WindowLabel) => shell().window.setFocus(label),
  minimize: (label?: WindowLabel) => shell().window.minimize(label),
  toggleMaximize: (label?: WindowLabel) => shell().window.toggleMaximize(label),
  isMaximized: (label?: WindowLabel) => shell().window.isMaximized(label),
  close: (label?: WindowLabel) => shell().window.close(label),
  startDragging: () => shell().window.startDragging(),
  outerPosition: (label?: WindowLabel) => shell().window.outerPosition(label),
  outerSize: (label?: WindowLabel) => shell().window.outerSize(label),
  setPosition: (x: number, y: number, unit: 'logical' | 'physical' = 'logical') =>
    shell().window.setPosition(x, y, unit),
  currentMonitor: (): Promise<Monitor | null> => shell().window.currentMonitor(),
  primaryMonitor: (): Promise<Monitor | null> => shell().window.primaryMonitor(),
  monitorFromPoint: (x: number, y: number): Promise<Monitor | null> => shell().window.monitorFromPoint(x, y),
  onResized: (handler: (size: { width: number; height: number }) => void) => shell().window.onResized(handler),
  onFocusChanged: (handler: (focused: boolean) => void) => shell().window.onFocusChanged(handler),
};

export const saveDialog = (options: { defaultPath?: string; filters?: { name: string; extensions: string[] }[] }) =>
  shell().dialog.save(options);
export const appVersion = () => shell().app.getVersion();
export const updater = {
  check: () => shell().updater.check(),
  downloadAndInstall: () => shell().updater.downloadAndInstall(),
};
export const relaunch = () => shell().process.relaunch();

/** URL of one channel's recording, as the shell serves it. */
export function audioUrl(id: string, channel: string): string {
  return `${shell().audioBase}${encodeURIComponent(id)}/${encodeURIComponent(channel)}`;
}
