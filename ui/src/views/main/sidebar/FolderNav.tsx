import { useEffect, useRef, useState, type KeyboardEvent, type MutableRefObject } from 'react';
import { backend, errorText, isConflict, type Conflict } from '../../../backend';
import { FolderIcon, ListIcon, PlusIcon, TrashIcon } from '../../../icons';
import { useTexts } from '../../../stores/language';
import type { Folder } from '../../../types';
import type { ConfirmRequest } from '../ConfirmDialog';

export const FOLDER_TITLE_MAX = 100;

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
  const [draft, setDraft] = useState<string | null>(null);
  // The title the rename started from goes with it, so a rename made elsewhere meanwhile is not
  // written over unseen.
  const [rename, setRename] = useState<{ id: string; text: string; base: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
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

  const commitNew = (text: string) => {
    setDraft(null);
    const title = text.trim();
    if (title === '') return;
    backend.createFolder(title).then(
      (folder) => {
        onSelect(folder.id);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };

  const commitRename = (folder: Folder, text: string, base: string) => {
    setRename(null);
    if (text.trim() === '' || text.trim() === base) return;
    backend.renameFolder(folder.id, text, base).then(
      (reply) => {
        if (!isConflict(reply)) {
          setError(null);
          return;
        }
        // Renamed elsewhere since: the other name is told, the user's stays in the field, and
        // leaving it again saves it over the name now seen.
        const theirs = (reply as Conflict<'folder', Folder>).folder.title;
        setRename({ id: folder.id, text, base: theirs });
        setError(nav.renamedElsewhere(theirs));
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };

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
        {folders.map((folder) =>
          rename?.id === folder.id ? (
            <li key={folder.id}>
              <input
                autoFocus
                className="h-8 w-full rounded-lg border border-line-strong bg-sheet px-2 text-[13.5px] text-ink outline-none focus:border-accent-fg"
                aria-label={nav.folderNameLabel}
                maxLength={FOLDER_TITLE_MAX}
                value={rename.text}
                onChange={(event) => setRename({ ...rename, text: event.target.value })}
                onKeyDown={fieldKeys(cancelled, () => setRename(null))}
                onFocus={() => (cancelled.current = false)}
                onBlur={(event) => unlessCancelled(cancelled, (text) => commitRename(folder, text, rename.base))(event.currentTarget.value)}
              />
            </li>
          ) : (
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
        )}
        {draft !== null && (
          <li>
            <input
              autoFocus
              className="h-8 w-full rounded-lg border border-line-strong bg-sheet px-2 text-[13.5px] text-ink outline-none focus:border-accent-fg"
              aria-label={nav.newFolderLabel}
              placeholder={nav.folderNamePlaceholder}
              maxLength={FOLDER_TITLE_MAX}
              value={draft}
              onChange={(event) => setDraft(event.target.value)}
              onKeyDown={fieldKeys(cancelled, () => setDraft(null))}
              onFocus={() => (cancelled.current = false)}
              onBlur={(event) => unlessCancelled(cancelled, commitNew)(event.currentTarget.value)}
            />
          </li>
        )}
      </ul>
      {error && (
        <p role="alert" className="m-0 px-2 text-[12.5px] text-recording">
          {error}
        </p>
      )}
    </div>
  );
}
