import { backend, errorMessage } from '../backend';

/**
 * The editors of this window holding text the program has not stored yet, each with its way to
 * save at once. The program is told whether there are any, so that Quit waits for them (within a
 * bound), and asks through "app:save-edits" that they save now. A save answers true once stored,
 * or the text of its failure: a quit whose saves fail (a full disk) is told to the user while the
 * window is still there (onQuitSaveFailed).
 */
export type SaveOutcome = true | string;
type Save = () => Promise<SaveOutcome> | void;

const editors = new Map<object | string, Save>();
let told = false;
let listening = false;
const quitFailureListeners = new Set<(error: string) => void>();

function tell() {
  const unsaved = editors.size > 0;
  if (unsaved === told) return;
  told = unsaved;
  backend.setUnsavedEdits(unsaved).catch((error: unknown) => console.error('[edits]', error));
}

/** Every save of what waits, at once; the first failure's text, or null when all were stored. */
export async function saveAllNow(): Promise<string | null> {
  const outcomes = await Promise.all([...editors.values()].map((save) => {
    try {
      return Promise.resolve(save()).catch((error: unknown) => errorMessage(error));
    } catch (error) {
      return Promise.resolve(errorMessage(error));
    }
  }));
  const failed = outcomes.find((outcome) => typeof outcome === 'string');
  return typeof failed === 'string' ? failed : null;
}

function listen() {
  if (listening) return;
  listening = true;
  backend.onSaveEditsRequest(() => {
    void saveAllNow().then((failed) => {
      if (failed === null) return;
      for (const listener of [...quitFailureListeners]) listener(failed);
    });
  }).catch(() => {
    listening = false;
  });
}

/**
 * `editor` (the editor itself, or the key of what it edits, which a later editor of the same takes
 * over) holds unsaved text (`save` stores it at once) or, with null, holds none any more.
 */
export function markUnsaved(editor: object | string, save: Save | null) {
  if (save) {
    listen();
    editors.set(editor, save);
  } else {
    editors.delete(editor);
  }
  tell();
}

/** Called with the failure's text when the program, quitting, asked for the saves and one failed. */
export function onQuitSaveFailed(listener: (error: string) => void): () => void {
  quitFailureListeners.add(listener);
  return () => quitFailureListeners.delete(listener);
}
