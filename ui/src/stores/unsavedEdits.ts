import { backend } from '../backend';

/**
 * The editors of this window holding text the program has not stored yet, each with its way to
 * save at once. The program is told whether there are any, so that Quit waits for them (within a
 * bound), and asks through "app:save-edits" that they save now.
 */
const editors = new Map<object, () => void>();
let told = false;
let listening = false;

function tell() {
  const unsaved = editors.size > 0;
  if (unsaved === told) return;
  told = unsaved;
  backend.setUnsavedEdits(unsaved).catch((error: unknown) => console.error('[edits]', error));
}

function listen() {
  if (listening) return;
  listening = true;
  backend.onSaveEditsRequest(() => {
    for (const save of [...editors.values()]) save();
  }).catch(() => {
    listening = false;
  });
}

/** `editor` holds unsaved text (`save` stores it at once) or, with null, holds none any more. */
export function markUnsaved(editor: object, save: (() => void) | null) {
  if (save) {
    listen();
    editors.set(editor, save);
  } else {
    editors.delete(editor);
  }
  tell();
}
