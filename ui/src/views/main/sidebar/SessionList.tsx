import {
  memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type FocusEvent,
  type KeyboardEvent as ReactKeyboardEvent, type MouseEvent, type MutableRefObject, type ReactNode, type RefObject,
} from 'react';
import { flushSync } from 'react-dom';
import { useElapsedSeconds, useExitDelay } from '../../../hooks';
import { RingSpinner, SearchIcon, WarningIcon } from '../../../icons';
import { formatClock, formatDuration, formatTime, parse_session_id_date, shortcutLabel } from '../../../format';
import { menuPositionAtPoint, type PopoverPosition } from '../../../popover';
import { useTexts } from '../../../stores/language';
import { EXIT_DELAY_MENU } from '../../../transitions';
import type { Folder, SessionRecord } from '../../../types';
import { FolderMenu } from './FolderMenu';
import {
  dayLayout, filterByTitle, groupByDay, isShown, listKeyTarget, prepareSearch, rowTop, sliceOf, type DayGroup, type DayLayout,
} from './listing';

export interface SessionListProps {
  sessions: SessionRecord[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  folderNav: ReactNode;
  emptyHint: string | null;
  folders: Folder[];
  header?: ReactNode;
  footer?: ReactNode;
  /** What the meetings given are a view of (the selected folder): a new one shows its list from the top. */
  scope?: string | null;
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
  // The line fades in again when the meeting's state changes, not when its row is built: a key in
  // the search box builds the rows of its matches, and their lines show at once.
  const builtWith = useRef(session.state);
  const changed = session.state !== builtWith.current;
  return (
    <span key={session.state} data-meta="" className={`${changed ? 'ol-fade ' : ''}flex items-center gap-1.5 text-[12px] text-muted`}>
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
  /** The row that holds the list's one Tab stop. */
  active: boolean;
  onSelect: (id: string) => void;
  onMenu: (id: string, event: MouseEvent) => void;
  onActive: (id: string, mounted: boolean) => void;
  /** A row the keyboard moved to before it was built: it takes the focus once it is. */
  focusWanted: MutableRefObject<string | null>;
}

const SessionRow = memo(function SessionRow({ session, selected, menuOpen, active, onSelect, onMenu, onActive, focusWanted }: SessionRowProps) {
  const ref = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (focusWanted.current === session.id && ref.current) {
      focusWanted.current = null;
      focusRow(ref.current);
    }
  }, [focusWanted, session.id]);
  useLayoutEffect(() => {
    if (!active) return undefined;
    onActive(session.id, true);
    return () => onActive(session.id, false);
  }, [active, onActive, session.id]);
  return (
    <li className="pt-0.5" style={{ height: ROW_HEIGHT }}>
      <button
        ref={ref}
        type="button"
        data-session-id={session.id}
        aria-current={selected ? 'page' : undefined}
        tabIndex={active ? 0 : -1}
        // The title is cut to one line; the whole of it shows under the pointer.
        title={session.title}
        className={`ol-row flex h-full w-full flex-col gap-0.5 rounded-xl px-2.5 py-2 text-left ${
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
}, (a, b) => a.selected === b.selected && a.menuOpen === b.menuOpen && a.active === b.active && a.onSelect === b.onSelect &&
  a.onMenu === b.onMenu && a.onActive === b.onActive && sameRow(a.session, b.session));

function focusRow(row: HTMLElement) {
  row.focus({ preventScroll: true });
  row.scrollIntoView({ block: 'nearest', behavior: 'instant' });
}

// Every item of the list has a fixed height, so that where each row lies is known without drawing
// it: a key in the search box costs the rows in view, not a measure of every day. A day's heading
// is its room above, its label's line and 2 px; a row is the 2 px between rows and its button (its
// two lines and their padding). The list ends with room under its last row.
const HEAD_HEIGHT = 12 + 16.5 + 2;
const ROW_HEIGHT = 2 + 56.25;
const END_HEIGHT = 12;
// The rows are drawn only near the visible part of the list (a library holds thousands of
// meetings): this much beyond it on either side. A scroll of half of it draws them again.
const LIST_MARGIN = 300;
// Room left between a row the keyboard moves to and the list's edge (its focus ring shows whole).
const REVEAL_ROOM = 6;
/** A column no taller than this (about fifty rows) is built whole: every meeting it holds is on the page. */
const WHOLE_BELOW = 3000;

interface DayColumnHandle {
  /** Shows the list from its top, in the render under way. */
  showFromTop: () => void;
  /** Scrolls the row of place `index` into view (its nearest edge), in the render under way. */
  reveal: (index: number) => void;
}

interface DayColumnProps {
  layout: DayLayout;
  row: (session: SessionRecord) => ReactNode;
  handle: RefObject<DayColumnHandle | null>;
  box: MutableRefObject<HTMLDivElement | null>;
  tabIndex: number;
  onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => void;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
}

/** The days' headings and rows as one scrolled column, of which only the part near the view is built. */
function DayColumn({ layout, row, handle, box, tabIndex, onKeyDown, onFocus }: DayColumnProps) {
  // The band of the column in view. Until the box is measured, the window's height stands in for
  // its own, so that the first render draws what shows.
  const [view, setView] = useState(() => ({ top: 0, height: window.innerHeight || 800 }));
  const shown = useRef(view);
  shown.current = view;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    // The box also loses its scroll while it is not shown (another page over the list), with no
    // scroll event: the band is taken from the box whenever its size changes.
    const measure = () => {
      const height = el.clientHeight || window.innerHeight || 800;
      const top = el.scrollTop;
      if (height !== shown.current.height || top !== shown.current.top) setView({ top, height });
    };
    measure();
    const resized = new ResizeObserver(measure);
    resized.observe(el);
    // The rows of a new band are built in the scroll's own event, before the frame that shows it.
    const onScroll = () => {
      const top = el.scrollTop;
      if (Math.abs(top - shown.current.top) < LIST_MARGIN / 2) return;
      flushSync(() => setView((v) => ({ ...v, top })));
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      resized.disconnect();
      el.removeEventListener('scroll', onScroll);
    };
  }, [box]);

  useImperativeHandle(handle, () => ({
    showFromTop: () => {
      const el = box.current;
      if (el && el.scrollTop !== 0) el.scrollTop = 0;
      setView((v) => (v.top === 0 ? v : { ...v, top: 0 }));
    },
    reveal: (index: number) => {
      const el = box.current;
      if (!el) return;
      const top = rowTop(layout, index);
      if (top < el.scrollTop) el.scrollTop = top - REVEAL_ROOM;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight + REVEAL_ROOM;
      const at = el.scrollTop;
      setView((v) => (v.top === at ? v : { ...v, top: at }));
    },
  }), [box, layout]);

  // A shorter list than the last may leave the band past its end until the box's scroll follows.
  const top = Math.max(0, Math.min(view.top, layout.height - view.height));
  const { at, parts } = layout.height <= WHOLE_BELOW
    ? sliceOf(layout, 0, layout.height)
    : sliceOf(layout, top - LIST_MARGIN, top + view.height + LIST_MARGIN);
  return (
    <div ref={box} className="min-h-0 flex-1 overflow-y-auto" data-session-groups="" tabIndex={tabIndex} onKeyDown={onKeyDown}
      onFocus={onFocus}>
      <div className="relative" style={{ height: layout.height }}>
        <div className="absolute inset-x-0" style={{ top: at }}>
          {parts.map(({ group, head, from, to }) => (
            <section key={group.label} className="px-3" data-day-group={group.label}>
              {head && (
                <h3 className="m-0 px-2 pb-0.5 pt-3 font-sans text-[11px] font-semibold uppercase tracking-wider text-faint"
                  style={{ height: HEAD_HEIGHT }}>
                  {group.label}
                </h3>
              )}
              {to > from && <ul className="m-0 list-none p-0">{group.sessions.slice(from, to).map(row)}</ul>}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}

// The rows in order and each row's place, made once per list of groups, and only when the keyboard
// moves through the list: a key in the search box makes a new list of groups, which costs it none
// of this.
const placesCache = new WeakMap<DayGroup[], { flat: SessionRecord[]; row: Map<string, number> }>();
function placesOf(groups: DayGroup[]) {
  let found = placesCache.get(groups);
  if (!found) {
    const flat = groups.flatMap((g) => g.sessions);
    found = { flat, row: new Map(flat.map((session, index) => [session.id, index])) };
    placesCache.set(groups, found);
  }
  return found;
}

export function SessionList({ sessions, selectedId, onSelect, folderNav, emptyHint, folders, header, footer, scope = null }: SessionListProps) {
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

  // The search is made ready once a list is shown, so that the first key does not pay for it.
  useEffect(() => {
    const timer = setTimeout(() => prepareSearch(sessions, t), 0);
    return () => clearTimeout(timer);
  }, [sessions, t]);
  const shown = useMemo(() => filterByTitle(sessions, search), [sessions, search]);
  // The whole list's groups are kept apart from a query's, so that clearing the query brings them
  // back without grouping thousands of meetings again.
  const allGroups = useMemo(() => groupByDay(sessions, t), [sessions, t]);
  const matchGroups = useMemo(() => (shown === sessions ? null : groupByDay(shown, t)), [shown, sessions, t]);
  const groups = matchGroups ?? allGroups;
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

  // The list is one Tab stop: the row of the keyboard's place (the cursor), else the selected
  // meeting, else the newest one; the arrow keys, Page Up/Down, Home and End move it.
  const [cursor, setCursor] = useState<string | null>(null);
  useEffect(() => setCursor(null), [selectedId]);
  const activeId = isShown(sessions, search, cursor) ? cursor : isShown(sessions, search, selectedId) ? selectedId
    : groups[0]?.sessions[0]?.id ?? null;
  // Whether the active row is built: when the view lies elsewhere in a long list it is not, and the
  // scroll box stands in as the Tab stop and hands the focus on to it.
  const [builtActive, setBuiltActive] = useState<string | null>(null);
  const onActive = useCallback((id: string, mounted: boolean) => {
    setBuiltActive((current) => (mounted ? id : current === id ? null : current));
  }, []);
  const focusWanted = useRef<string | null>(null);
  const column = useRef<DayColumnHandle | null>(null);
  const scroller = useRef<HTMLDivElement | null>(null);
  const layout = dayLayout(groups, HEAD_HEIGHT, ROW_HEIGHT, END_HEIGHT);

  const moveTo = (id: string) => {
    setCursor(id);
    const row = scroller.current?.querySelector<HTMLElement>(`[data-session-id="${CSS.escape(id)}"]`);
    if (row) {
      focusRow(row);
      return;
    }
    focusWanted.current = id;
    column.current?.reveal(placesOf(groups).row.get(id) ?? 0);
  };
  const onListKey = (event: ReactKeyboardEvent<HTMLElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const row = (event.target as HTMLElement).closest<HTMLElement>('[data-session-id]');
    const { flat, row: places } = placesOf(groups);
    const from = row ? places.get(row.dataset.sessionId ?? '') : undefined;
    if (!row || from === undefined) return;
    const perPage = Math.floor((scroller.current?.clientHeight ?? 0) / Math.max(1, row.offsetHeight)) - 1;
    const to = listKeyTarget(event.key, from, flat.length, perPage);
    if (to === null) return;
    event.preventDefault();
    moveTo(flat[to].id);
  };
  const onListFocus = (event: FocusEvent<HTMLElement>) => {
    if (event.target === event.currentTarget && activeId !== null) moveTo(activeId);
    else if (event.target !== event.currentTarget) {
      const id = (event.target as HTMLElement).closest<HTMLElement>('[data-session-id]')?.dataset.sessionId;
      if (id !== undefined && id !== activeId) setCursor(id);
    }
  };

  const row = (session: SessionRecord) => (
    <SessionRow key={session.id} session={session} selected={session.id === selectedId} menuOpen={menu?.id === session.id}
      active={session.id === activeId} onSelect={select} onMenu={openMenu} onActive={onActive} focusWanted={focusWanted} />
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
            onChange={(event) => {
              const next = event.target.value;
              // A new query is read from its top: the old scroll offset would hide its newest
              // matches. The render that takes the query draws the top at once.
              if (next.trim().toLowerCase() !== query.toLowerCase()) column.current?.showFromTop();
              setSearch(next);
            }}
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
        // A new folder is a new list, read from its top. A new query keeps the list and moves it to
        // its top.
        <DayColumn key={scope ?? ''} layout={layout} row={row} handle={column} box={scroller}
          tabIndex={builtActive === activeId ? -1 : 0} onKeyDown={onListKey} onFocus={onListFocus} />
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
