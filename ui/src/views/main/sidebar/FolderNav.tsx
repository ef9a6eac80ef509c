import { useEffect, useRef, useState, type KeyboardEvent, type MutableRefObject, type ReactNode } from 'react';
import { backend, errorMessage, errorText, isConflict, type Conflict } from '../../../backend';
import { FolderIcon, ListIcon, PlusIcon, TrashIcon } from '../../../icons';
import { draftKeys, draftOf, keepDraft, leftByEarlierRun } from '../../../stores/drafts';
import { useTexts } from '../../../stores/language';
import { markUnsaved, type SaveOutcome } from '../../../stores/unsavedEdits';
import type { Folder } from '../../../types';
import { DraftOffer } from '../../session/DraftOffer';
import type { ConfirmRequest } from '../ConfirmDialog';

export const FOLDER_TITLE_MAX = 100;

// The names typed and not stored yet, kept as drafts: a new folder's, and a rename's with the title
// it started from.
const NEW_FOLDER_KEY = 'new-folder';
const FOLDER_KEY = 'folder/';
interface RenameDraft {
  mine: string;
  base: string;
}

export interface FolderNavProps {
  folders: Folder[];
  totalCount: number;
  selectedId: string | null;
  onSelect: (id: string | null) => void;
  confirm: (request: ConfirmRequest) => Promise<boolean>;
}

// Enter leaves the field, which commits; Escape closes it without sending anything, also when the
// removal of the focused field reports a blur.
function fieldKeys(cancelled: MutableRefObject<boolean>, onEscape: () => void) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      event.currentTarget.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      cancelled.current = true;
      onEscape();
    }
  };
}

function unlessCancelled(cancelled: MutableRefObject<boolean>, commit: (text: string) => void) {
  return (text: string) => {
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    commit(text);
  };
}

export function FolderNav({ folders, totalCount, selectedId, onSelect, confirm }: FolderNavProps) {
  const t = useTexts();
  const nav = t.sidebar.folderNav;
  // A name a view before this one (the sidebar collapsed, an earlier run of the program) left
  // unsaved comes back in its field; an earlier run's is offered, not saved until kept.
  const [draft, setDraft] = useState<string | null>(() => draftOf<{ mine: string }>(NEW_FOLDER_KEY)?.mine ?? null);
  // The title the rename started from goes with it, so a rename made elsewhere meanwhile is not
  // written over unseen.
  const [rename, setRename] = useState<{ id: string; text: string; base: string } | null>(() => {
    const key = draftKeys(FOLDER_KEY)[0];
    const held = key ? draftOf<RenameDraft>(key) : undefined;
    return key && held ? { id: key.slice(FOLDER_KEY.length), text: held.mine, base: held.base } : null;
  });
  const [offered, setOffered] = useState(() => ({
    draft: leftByEarlierRun(NEW_FOLDER_KEY),
    rename: draftKeys(FOLDER_KEY).some((key) => leftByEarlierRun(key)),
  }));
  const [error, setError] = useState<string | null>(null);
  // Where the folder being renamed stood, for its field to stay there if it goes from the list.
  const renameAt = useRef(0);
  const cancelled = useRef(false);
  const list = useRef<HTMLUListElement>(null);
  // A newly selected folder is brought into the list's view once it is there (a new folder comes
  // with the next folder list), and only then: the user's own scrolling of the list stays.
  const revealed = useRef<string | null>(null);
  useEffect(() => {
    const key = selectedId ?? '';
    if (revealed.current === key || !list.current) return;
    const item = list.current.querySelector<HTMLElement>('[aria-current="true"]');
    if (!item) return;
    revealed.current = key;
    const box = list.current.getBoundingClientRect();
    const at = item.getBoundingClientRect();
    if (at.top < box.top) list.current.scrollTop -= box.top - at.top;
    else if (at.bottom > box.bottom) list.current.scrollTop += at.bottom - box.bottom;
  }, [selectedId, folders]);

  // A failed save keeps the name in its field, with the failure under the list.
  const commitNew = (text: string): Promise<SaveOutcome> => {
    setDraft(null);
    setOffered((o) => ({ ...o, draft: false }));
    const title = text.trim();
    if (title === '') return Promise.resolve(true);
    return backend.createFolder(title).then(
      (folder) => {
        onSelect(folder.id);
        setError(null);
        return true;
      },
      (failure: unknown) => {
        setError(errorText(failure));
        setDraft((current) => current ?? text);
        return errorMessage(failure);
      },
    );
  };

  const commitRename = (id: string, text: string, base: string): Promise<SaveOutcome> => {
    setRename(null);
    setOffered((o) => ({ ...o, rename: false }));
    if (text.trim() === '' || text.trim() === base) return Promise.resolve(true);
    return backend.renameFolder(id, text, base).then(
      (reply) => {
        if (!isConflict(reply)) {
          setError(null);
          return true;
        }
        // Renamed elsewhere since: the other name is told, the user's stays in the field, and
        // leaving it again saves it over the name now seen.
        const theirs = (reply as Conflict<'folder', Folder>).folder.title;
        setRename({ id, text, base: theirs });
        setError(nav.renamedElsewhere(theirs));
        return true;
      },
      (failure: unknown) => {
        setError(errorText(failure));
        setRename((current) => current ?? { id, text, base });
        return errorMessage(failure);
      },
    );
  };

  // The folder being renamed, deleted elsewhere meanwhile: its field stays, saying so, and what the
  // user typed becomes a new folder of that name, or goes with Escape.
  const renamedGone = rename !== null && !folders.some((f) => f.id === rename.id);
  const renameIndex = rename === null ? -1 : folders.findIndex((f) => f.id === rename.id);
  if (renameIndex >= 0) renameAt.current = renameIndex;
  const saveRename = (text: string) => {
    if (!rename) return Promise.resolve<SaveOutcome>(true);
    if (renamedGone) {
      setRename(null);
      return commitNew(text);
    }
    return commitRename(rename.id, text, rename.base);
  };

  // The drafts follow the fields; Quit, SIGTERM and the window's close save a name not stored yet.
  const saves = useRef<Record<'draft' | 'rename', () => Promise<SaveOutcome>>>({
    draft: () => Promise.resolve(true), rename: () => Promise.resolve(true),
  });
  saves.current = { draft: () => commitNew(draft ?? ''), rename: () => saveRename(rename?.text ?? '') };
  useEffect(() => {
    if (offered.draft) return;
    const dirty = draft !== null && draft.trim() !== '';
    keepDraft(NEW_FOLDER_KEY, dirty ? { mine: draft } : null);
    markUnsaved(NEW_FOLDER_KEY, dirty ? () => saves.current.draft() : null);
  }, [draft, offered.draft]);
  const renameKey = useRef<string | null>(null);
  useEffect(() => {
    if (offered.rename) return;
    const key = rename ? FOLDER_KEY + rename.id : null;
    if (renameKey.current !== null && renameKey.current !== key) {
      keepDraft(renameKey.current, null);
      markUnsaved(renameKey.current, null);
    }
    renameKey.current = key;
    if (!rename || !key) return;
    const dirty = rename.text.trim() !== '' && (renamedGone || rename.text.trim() !== rename.base);
    keepDraft(key, dirty ? { mine: rename.text, base: rename.base } : null);
    markUnsaved(key, dirty ? () => saves.current.rename() : null);
  }, [rename, renamedGone, offered.rename]);

  const remove = async (folder: Folder) => {
    const confirmed = await confirm({
      title: nav.deleteTitle(folder.title),
      body: nav.deleteBody,
      action: nav.deleteAction,
      danger: true,
    });
    if (!confirmed) return;
    backend.deleteFolder(folder.id, folder.title).then(
      (reply) => {
        // Changed elsewhere since the user confirmed its name: kept, and said so.
        if (isConflict(reply)) {
          setError(nav.deleteRefused((reply as Conflict<'folder', Folder>).folder.title));
          return;
        }
        if (selectedId === folder.id) onSelect(null);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };

  const renameField = rename && (
    <li key={`rename:${rename.id}`}>
      <input
        autoFocus={!offered.rename}
        className="h-8 w-full rounded-lg border border-line-strong bg-sheet px-2 text-[13.5px] text-ink outline-none focus:border-accent-fg"
        aria-label={renamedGone ? nav.newFolderLabel : nav.folderNameLabel}
        maxLength={FOLDER_TITLE_MAX}
        value={rename.text}
        onChange={(event) => {
          setOffered((o) => ({ ...o, rename: false }));
          setRename({ ...rename, text: event.target.value });
        }}
        onKeyDown={fieldKeys(cancelled, () => {
          setOffered((o) => ({ ...o, rename: false }));
          setRename(null);
        })}
        onFocus={() => (cancelled.current = false)}
        onBlur={(event) => unlessCancelled(cancelled, (text) => void saveRename(text))(event.currentTarget.value)}
      />
    </li>
  );
  // Gone from the list, the field keeps its place among the others, so that it keeps the focus and
  // the caret too (a field moved elsewhere in the list would lose them).
  const withRenameField = (items: ReactNode[]) => {
    if (!renamedGone) return items;
    const at = Math.min(renameAt.current, items.length);
    return [...items.slice(0, at), renameField, ...items.slice(at)];
  };

  const itemClass = (selected: boolean) =>
    `flex h-8 w-full items-center gap-2 rounded-lg px-2 text-left text-[13.5px] ${
      selected ? 'bg-raised font-semibold text-ink shadow-row' : 'text-body hover:bg-hover'
    }`;

  return (
    <div className="flex flex-col gap-1 px-3 pb-2" data-folder-nav="">
      <div className="flex h-7 items-center justify-between px-2">
        <span className="text-[11px] font-semibold uppercase tracking-wider text-faint">{nav.heading}</span>
        <button type="button" className="ol-icon-btn h-6 w-6 rounded-md" aria-label={nav.newFolder} title={nav.newFolder}
          onClick={() => setDraft('')}>
          <PlusIcon size={14} />
        </button>
      </div>
      <ul ref={list} className="m-0 flex max-h-[176px] list-none flex-col gap-0.5 overflow-y-auto p-0">
        <li>
          <button type="button" className={itemClass(selectedId === null)} aria-current={selectedId === null ? 'true' : undefined}
            onClick={() => onSelect(null)}>
            <ListIcon size={15} className="shrink-0 text-muted" />
            <span className="min-w-0 flex-1 truncate">{nav.allMeetings}</span>
            <span className="font-mono text-[11.5px] text-faint">{totalCount}</span>
          </button>
        </li>
        {withRenameField(folders.map((folder) =>
          rename?.id === folder.id ? renameField : (
            <li key={folder.id} className="group/folder relative">
              <button
                type="button"
                className={itemClass(selectedId === folder.id)}
                aria-current={selectedId === folder.id ? 'true' : undefined}
                // The name may be cut; under the pointer it shows whole, above the hint.
                title={`${folder.title}\n${nav.doubleClickRename}`}
                onClick={() => onSelect(folder.id)}
                onDoubleClick={() => setRename({ id: folder.id, text: folder.title, base: folder.title })}
              >
                <FolderIcon size={15} className="shrink-0 text-muted" />
                <span className="min-w-0 flex-1 truncate">{folder.title}</span>
                <span className="font-mono text-[11.5px] text-faint group-hover/folder:invisible group-has-[.ol-folder-delete:focus-visible]/folder:invisible">
                  {folder.session_ids.length}
                </span>
              </button>
              <button
                type="button"
                className="ol-folder-delete absolute right-1 top-1 flex opacity-0 focus-visible:opacity-100 group-hover/folder:opacity-100 h-6 w-6 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-recording"
                aria-label={nav.deleteLabel(folder.title)}
                title={nav.deleteLabel(folder.title)}
                onClick={() => void remove(folder)}
              >
                <TrashIcon size={14} />
              </button>
            </li>
          ),
        ))}
        {draft !== null && (
          <li>
            <input
              autoFocus={!offered.draft}
              className="h-8 w-full rounded-lg border border-line-strong bg-sheet px-2 text-[13.5px] text-ink outline-none focus:border-accent-fg"
              aria-label={nav.newFolderLabel}
              placeholder={nav.folderNamePlaceholder}
              maxLength={FOLDER_TITLE_MAX}
              value={draft}
              onChange={(event) => {
                setOffered((o) => ({ ...o, draft: false }));
                setDraft(event.target.value);
              }}
              onKeyDown={fieldKeys(cancelled, () => {
                setOffered((o) => ({ ...o, draft: false }));
                setDraft(null);
              })}
              onFocus={() => (cancelled.current = false)}
              onBlur={(event) => unlessCancelled(cancelled, (text) => void commitNew(text))(event.currentTarget.value)}
            />
          </li>
        )}
      </ul>
      {((offered.draft && draft !== null) || (offered.rename && rename !== null)) && (
        <div className="px-1 pt-1">
          <DraftOffer marker="folder" onAnswer={(keep) => {
            if (offered.rename && rename) {
              if (keep) void saveRename(rename.text);
              else setRename(null);
            }
            if (offered.draft && draft !== null) {
              if (keep) void commitNew(draft);
              else setDraft(null);
            }
            setOffered({ draft: false, rename: false });
          }} />
        </div>
      )}
      {renamedGone && rename && (
        <p role="alert" className="m-0 px-2 text-[12.5px] text-recording">
          {nav.deletedElsewhere(rename.base)}
        </p>
      )}
      {error && (
        <p role="alert" className="m-0 px-2 text-[12.5px] text-recording">
          {error}
        </p>
      )}
    </div>
  );
}
