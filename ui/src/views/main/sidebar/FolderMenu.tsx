import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { backend, errorText, isConflict, type Conflict } from '../../../backend';
import { CheckIcon, FolderIcon } from '../../../icons';
import { layerHost } from '../../../layers';
import { POPOVER_MAX_HEIGHT, POPOVER_WIDTH, type PopoverPosition } from '../../../popover';
import { useTexts } from '../../../stores/language';
import type { Folder } from '../../../types';
import { stepIndex } from './listing';

export interface FolderMenuProps {
  sessionId: string;
  folders: Folder[];
  title: string;
  position: PopoverPosition;
  closing: boolean;
  onClose: () => void;
  /** The button that opened the menu: its presses are its own (it closes the menu itself). */
  anchor?: RefObject<HTMLElement | null>;
}

/** Puts a meeting into folders or takes it out; the folder list refreshes through "folders:update". */
export function FolderMenu({ sessionId, folders, title, position, closing, onClose, anchor }: FolderMenuProps) {
  const t = useTexts();
  const [active, setActive] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    menuRef.current?.focus();
  }, []);

  useEffect(() => {
    if (closing) return;
    const inside = (target: EventTarget | null) => target instanceof Node && !!menuRef.current?.contains(target);
    const onPress = (event: PointerEvent) => {
      const onAnchor = event.target instanceof Node && !!anchor?.current?.contains(event.target);
      if (!inside(event.target) && !onAnchor) onClose();
    };
    const onScroll = (event: Event) => {
      if (!inside(event.target)) onClose();
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onClose);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onClose);
      window.removeEventListener('blur', onClose);
    };
  }, [closing, onClose, anchor]);

  // Items are marked disabled while a toggle runs rather than disabled outright, which would take
  // the keyboard focus out of the menu.
  const toggle = (folder: Folder | undefined) => {
    if (!folder || running.current) return;
    running.current = true;
    setBusy(true);
    const member = folder.session_ids.includes(sessionId);
    // Made only over what the menu shows: when the folder changed meanwhile, the menu stays open and
    // shows it as it stands (the program has the windows read the folders again).
    const request = member
      ? backend.removeSessionFromFolder(folder.id, sessionId, true)
      : backend.addSessionToFolder(folder.id, sessionId, false);
    request.then(
      (reply) => {
        running.current = false;
        setBusy(false);
        if (isConflict(reply)) {
          setError(t.sidebar.folderMenu.changedElsewhere((reply as Conflict<'folder', Folder>).folder.title));
          return;
        }
        onClose();
      },
      (failure: unknown) => {
        running.current = false;
        setBusy(false);
        setError(errorText(failure));
      },
    );
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((index) => stepIndex(index, folders.length, event.key === 'ArrowDown' ? 1 : -1));
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      toggle(folders[active]);
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };

  const place = 'top' in position ? { top: position.top } : { bottom: position.bottom };
  // In the window's layers: placed in window coordinates, which a containing box (the content
  // sheet contains its children) would otherwise shift and clip.
  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      aria-label={title}
      tabIndex={-1}
      data-closing={closing ? '' : undefined}
      className="ol-menu fixed z-50 flex flex-col overflow-y-auto rounded-2xl border border-line bg-raised p-1.5 shadow-menu outline-none"
      style={{ left: position.left, ...place, width: POPOVER_WIDTH, maxHeight: POPOVER_MAX_HEIGHT, transformOrigin: position.origin }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div className="px-2.5 pb-1 pt-1.5 text-[11px] font-semibold uppercase tracking-wider text-faint">{title}</div>
      {folders.length === 0 && <p className="m-0 px-2.5 py-2 text-[13px] text-muted">{t.sidebar.folderMenu.empty}</p>}
      {folders.map((folder, index) => {
        const member = folder.session_ids.includes(sessionId);
        return (
          <button
            key={folder.id}
            type="button"
            role="menuitemcheckbox"
            aria-checked={member}
            tabIndex={-1}
            aria-disabled={busy}
            title={folder.title}
            data-active={index === active ? '' : undefined}
            className={`ol-opt flex h-9 w-full aria-disabled:opacity-60 items-center gap-2.5 rounded-lg px-2.5 text-left text-[13.5px] ${member ? 'text-ink' : 'text-muted'}`}
            onPointerMove={() => setActive(index)}
            onClick={() => toggle(folder)}
          >
            <FolderIcon size={16} className="shrink-0" />
            <span className="min-w-0 flex-1 truncate">{folder.title}</span>
            {member && <CheckIcon size={15} className="shrink-0 text-accent-fg" />}
          </button>
        );
      })}
      {error && (
        <p role="alert" className="m-0 px-2.5 py-2 text-[12.5px] text-recording">
          {error}
        </p>
      )}
    </div>,
    layerHost(),
  );
}
