import { readPreference, writePreference } from '../../stores/storage';

export const SIDEBAR_KEY = 'orlavine.sidebarCollapsed';

/** "1" is collapsed; any other value, or a failing read, is expanded. */
export function readSidebarCollapsed(): boolean {
  return readPreference(SIDEBAR_KEY) === '1';
}

export function writeSidebarCollapsed(collapsed: boolean): void {
  writePreference(SIDEBAR_KEY, collapsed ? '1' : '0', '[sidebar]');
}
