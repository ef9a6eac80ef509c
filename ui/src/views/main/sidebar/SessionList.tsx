import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { Virtuoso } from 'react-virtuoso';
import { useElapsedSeconds, useExitDelay } from '../../../hooks';
import { RingSpinner, SearchIcon, WarningIcon } from '../../../icons';
import { formatClock, formatDuration, formatTime, parse_session_id_date, shortcutLabel } from '../../../format';
import { menuPositionAtPoint, type PopoverPosition } from '../../../popover';
import { useTexts } from '../../../stores/language';
import { EXIT_DELAY_MENU } from '../../../transitions';
import type { Folder, SessionRecord } from '../../../types';
import { FolderMenu } from './FolderMenu';
import { filterByTitle, groupByDay, type DayGroup } from './listing';

export interface SessionListProps {
  sessions: SessionRecord[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  folderNav: ReactNode;
  emptyHint: string | null;
  folders: Folder[];
  header?: ReactNode;
  footer?: ReactNode;
}

function Elapsed({ startedAt }: { startedAt: number | null | undefined }) {
  return <>{formatClock(useElapsedSeconds(startedAt ?? null))}</>;
}

function MetaLine({ session }: { session: SessionRecord }) {
  const t = useTexts();
  const time = formatTime(parse_session_id_date(session.id), t);
  let content: ReactNode;
  if (session.state === 'recording') {
    content = (
      <>
        <span className="ol-rec h-1.5 w-1.5 rounded-full bg-recording" aria-hidden="true" />
        {t.sidebar.session.recording} · <Elapsed startedAt={session.started_at} />
      </>
    );
  } else if (session.state === 'error') {
    content = (
      <>
        <WarningIcon size={12} className="text-recording" />
        {time} · {t.sidebar.session.failed}
      </>
    );
  } else if (session.state === 'processing') {
    content = (
      <>
        <RingSpinner />
        {time} · {t.sidebar.session.transcribing}
      </>
    );
  } else {
    const duration = session.duration_seconds ?? 0;
    content = duration > 0 ? `${time} · ${formatDuration(duration, t)}` : time;
  }
  return (
    <span key={session.state} data-meta="" className="ol-fade flex items-center gap-1.5 text-[12px] text-muted">
      {content}
    </span>
  );
}

// What a row shows of its meeting: a poll brings every meeting anew, and only a row whose meeting
// changed is drawn again.
const sameRow = (a: SessionRecord, b: SessionRecord) =>
  a.id === b.id && a.title === b.title && a.state === b.state && a.started_at === b.started_at &&
  a.duration_seconds === b.duration_seconds;

interface SessionRowProps {
  session: SessionRecord;
  selected: boolean;
  menuOpen: boolean;
  onSelect: (id: string) => void;
  onMenu: (id: string, event: MouseEvent) => void;
}

const SessionRow = memo(function SessionRow({ session, selected, menuOpen, onSelect, onMenu }: SessionRowProps) {
  return (
    <li>
      <button
        type="button"
        data-session-id={session.id}
        aria-current={selected ? 'page' : undefined}
        className={`ol-row flex w-full flex-col gap-0.5 rounded-xl px-2.5 py-2 text-left ${
          selected ? 'bg-raised shadow-row' : ''
        } ${menuOpen ? 'outline outline-2 outline-accent-fg' : ''}`}
        onClick={() => onSelect(session.id)}
        onContextMenu={(event) => onMenu(session.id, event)}
      >
        <span className={`truncate text-[13.5px] text-ink ${selected ? 'font-semibold' : ''}`}>{session.title}</span>
        <MetaLine session={session} />
      </button>
    </li>
  );
}, (a, b) => a.selected === b.selected && a.menuOpen === b.menuOpen && a.onSelect === b.onSelect && a.onMenu === b.onMenu &&
  sameRow(a.session, b.session));

const LIST_PARTS = { Footer: () => <div className="h-3" /> };

// Day groups are drawn only near the visible part of the list (a library holds thousands of
// meetings); this much beyond it, so that a usual library is drawn whole.
const LIST_MARGIN = 800;

export function SessionList({ sessions, selectedId, onSelect, folderNav, emptyHint, folders, header, footer }: SessionListProps) {
  const t = useTexts();
  const [search, setSearch] = useState('');
  const [menu, setMenu] = useState<{ id: string; position: PopoverPosition } | null>(null);
  const shownMenu = useExitDelay(menu, EXIT_DELAY_MENU);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const shown = useMemo(() => filterByTitle(sessions, search), [sessions, search]);
  const groups = useMemo(() => groupByDay(shown, t), [shown, t]);
  const closeMenu = useCallback(() => setMenu(null), []);
  const query = search.trim();
  // The rows' handlers stay the same through every render, so that a row is drawn again only
  // when its own meeting changes.
  const selectRef = useRef(onSelect);
  selectRef.current = onSelect;
  const select = useCallback((id: string) => selectRef.current(id), []);
  const openMenu = useCallback((id: string, event: MouseEvent) => {
    event.preventDefault();
    setMenu({ id, position: menuPositionAtPoint(event.clientX, event.clientY) });
  }, []);
  const group = (_: number, day: DayGroup) => (
    <section className="px-3 pt-3" data-day-group={day.label}>
      <h3 className="m-0 px-2 pb-1 font-sans text-[11px] font-semibold uppercase tracking-wider text-faint">{day.label}</h3>
      <ul className="m-0 flex list-none flex-col gap-0.5 p-0">
        {day.sessions.map((session) => (
          <SessionRow key={session.id} session={session} selected={session.id === selectedId} menuOpen={menu?.id === session.id}
            onSelect={select} onMenu={openMenu} />
        ))}
      </ul>
    </section>
  );

  return (
    <nav aria-label={t.sidebar.nav} className="flex h-full w-[272px] min-w-0 flex-col">
      {header && <div className="px-3 pb-2 pt-1">{header}</div>}
      <div className="px-3 pb-2">
        <label className="ol-field flex h-9 items-center gap-2 rounded-xl bg-fill px-3 text-muted">
          <SearchIcon size={15} className="shrink-0" />
          <input
            ref={searchRef}
            type="search"
            aria-label={t.sidebar.search.label}
            placeholder={t.sidebar.search.placeholder}
            className="min-w-0 flex-1 bg-transparent text-[13.5px] text-ink outline-none"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <kbd className="font-mono text-[11px] text-faint">{shortcutLabel('K', ' ')}</kbd>
        </label>
      </div>
      {folderNav}
      {groups.length === 0 ? (
        <div className="min-h-0 flex-1 px-5 py-6 text-[13px] text-muted" data-empty-list="">
          {query !== '' ? (
            <p className="m-0">{t.sidebar.empty.noResults}</p>
          ) : emptyHint ? (
            <p className="m-0">{emptyHint}</p>
          ) : (
            <>
              <p className="m-0">{t.sidebar.empty.noMeetings}</p>
              <p className="m-0">{t.sidebar.empty.startFirst}</p>
            </>
          )}
        </div>
      ) : (
        <Virtuoso
          className="min-h-0 flex-1"
          data-session-groups=""
          data={groups}
          computeItemKey={(_, day) => day.label}
          increaseViewportBy={LIST_MARGIN}
          // Sizes are taken as the browser reports them, not a frame later: the list is drawn
          // whole even while nothing draws frames (a hidden window, a paused test clock).
          skipAnimationFrameInResizeObserver
          itemContent={group}
          components={LIST_PARTS}
        />
      )}
      {footer}
      {shownMenu.value && (
        <FolderMenu
          key={shownMenu.value.id + JSON.stringify(shownMenu.value.position)}
          sessionId={shownMenu.value.id}
          folders={folders}
          title={t.sidebar.folderMenu.moveTitle}
          position={shownMenu.value.position}
          closing={shownMenu.exiting}
          onClose={closeMenu}
        />
      )}
    </nav>
  );
}
