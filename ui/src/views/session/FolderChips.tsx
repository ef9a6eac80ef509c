import { useCallback, useRef, useState } from 'react';
import { backend, errorText, isConflict, type Conflict } from '../../backend';
import { useExitDelay } from '../../hooks';
import { FolderIcon, SmallCloseIcon } from '../../icons';
import { menuPosition, type PopoverPosition } from '../../popover';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_MENU } from '../../transitions';
import type { Folder } from '../../types';
import { FolderMenu } from '../main/sidebar/FolderMenu';

/** The folders a meeting is in, each with its remove button, and the button that opens the folder menu. */
export function FolderChips({ sessionId, folders }: { sessionId: string; folders: Folder[] }) {
  const t = useTexts();
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState<PopoverPosition | null>(null);
  const shownMenu = useExitDelay(menu, EXIT_DELAY_MENU);
  const addButton = useRef<HTMLButtonElement>(null);
  const mine = folders.filter((f) => f.session_ids.includes(sessionId));

  const closeMenu = useCallback(() => {
    setMenu(null);
    addButton.current?.focus({ preventScroll: true });
  }, []);
  const remove = (folder: Folder) =>
    backend.removeSessionFromFolder(folder.id, sessionId, true).then(
      (reply) => setError(isConflict(reply)
        ? t.sidebar.folderMenu.changedElsewhere((reply as Conflict<'folder', Folder>).folder.title)
        : null),
      (e: unknown) => setError(errorText(e)),
    );

  return (
    <>
      {mine.map((folder) => (
        <span key={folder.id} title={folder.title}
          className="inline-flex h-7 min-w-0 max-w-full items-center gap-1.5 rounded-full bg-fill pl-2.5 pr-1 text-xs text-body">
          <FolderIcon size={13} className="shrink-0" />
          <span className="min-w-0 truncate">{folder.title}</span>
          <button
            type="button"
            aria-label={t.session.folders.removeFrom(folder.title)}
            className="ol-icon h-5 w-5 shrink-0 rounded-full"
            onClick={() => void remove(folder)}
          >
            <SmallCloseIcon size={10} />
          </button>
        </span>
      ))}
      <button
        ref={addButton}
        type="button"
        aria-label={t.session.folders.addTo}
        aria-haspopup="menu"
        aria-expanded={menu !== null}
        className="inline-flex h-7 items-center gap-1 rounded-full border border-dashed border-line-strong px-2.5 text-xs text-muted hover:text-ink"
        onClick={(event) => {
          const button = event.currentTarget;
          if (menu) closeMenu();
          else setMenu(menuPosition(button));
        }}
      >
        + {t.session.folders.addLabel}
      </button>
      {shownMenu.value && (
        <FolderMenu
          key={JSON.stringify(shownMenu.value)}
          sessionId={sessionId}
          folders={folders}
          title={t.session.folders.addTo}
          position={shownMenu.value}
          closing={shownMenu.exiting}
          onClose={closeMenu}
          anchor={addButton}
        />
      )}
      {error && <span className="text-xs text-recording">{error}</span>}
    </>
  );
}
