// The page-side object that the native shell (or a test shell) installs before any page script runs.
// Nothing else of the shell is used by the interface.

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export interface Monitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export interface ShellWindow {
  label: string;
  show(label?: string): Promise<void>;
  hide(label?: string): Promise<void>;
  unminimize(label?: string): Promise<void>;
  setFocus(label?: string): Promise<void>;
  minimize(label?: string): Promise<void>;
  toggleMaximize(label?: string): Promise<void>;
  isMaximized(label?: string): Promise<boolean>;
  close(label?: string): Promise<void>;
  startDragging(): Promise<void>;
  /** Physical pixels; of the calling window, or of the window with that label. */
  outerPosition(label?: string): Promise<{ x: number; y: number }>;
  outerSize(label?: string): Promise<{ width: number; height: number }>;
  /** Moves the calling window; logical pixels unless told otherwise. */
  setPosition(x: number, y: number, unit?: 'logical' | 'physical'): Promise<void>;
  currentMonitor(): Promise<Monitor | null>;
  primaryMonitor(): Promise<Monitor | null>;
  monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
  onResized(handler: (size: { width: number; height: number }) => void): () => void;
  onFocusChanged(handler: (focused: boolean) => void): () => void;
}

export interface OrlavineBridge {
  invoke(command: string, args?: { [k: string]: Json }): Promise<Json>;
  listen(event: string, handler: (payload: Json) => void): () => void;
  emit(event: string, payload?: Json): Promise<void>;
  emitTo(label: string, event: string, payload?: Json): Promise<void>;
  window: ShellWindow;
  dialog: {
    save(options: { defaultPath?: string; filters?: { name: string; extensions: string[] }[] }): Promise<string | null>;
  };
  app: { getVersion(): Promise<string> };
  updater: {
    check(): Promise<{ version: string; body?: string } | null>;
    downloadAndInstall(): Promise<void>;
  };
  process: { relaunch(): Promise<void> };
  audioBase: string;
  /** The service origin the program talks to. */
  serviceBase: string;
}

declare global {
  interface Window {
    __ORLAVINE__?: OrlavineBridge;
  }
}

/** The shell's object; throws when the page runs outside the app (a plain browser tab). */
export function shell(): OrlavineBridge {
  const bridge = window.__ORLAVINE__;
  if (!bridge) throw new Error('orlavine shell unavailable');
  return bridge;
}
