// Local storage holds preferences only. Every access is guarded: a failing read counts as absent,
// a failing write is logged under the caller's tag and otherwise ignored.

export function readPreference(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePreference(key: string, value: string, tag: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error(tag, error);
  }
}

/** Calls back when another window changed the key (the storage event never fires in the writer). */
export function onPreferenceChanged(key: string, callback: () => void): () => void {
  const handler = (event: StorageEvent) => {
    if (event.key === key || event.key === null) callback();
  };
  window.addEventListener('storage', handler);
  return () => window.removeEventListener('storage', handler);
}
