import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useElapsedSeconds, useExitDelay } from '../../../hooks';
import { RingSpinner, SearchIcon, WarningIcon } from '../../../icons';
import { formatClock, formatDuration, formatTime, parse_session_id_date, shortcutLabel } from '../../../format';
import { menuPositionAtPoint, type PopoverPosition } from '../../../popover';
import { useTexts } from '../../../stores/language';
import { EXIT_DELAY_MENU } from '../../../transitions';
import type { Folder, SessionRecord } from '../../../types';
import { FolderMenu } from './FolderMenu';
import { filterByTitle, groupByDay } from './listing';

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
      <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-3" data-session-groups="">
        {groups.length === 0 && (
          <div className="px-2 py-6 text-[13px] text-muted" data-empty-list="">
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
        )}
        {groups.map((group) => (
          <section key={group.label} className="mt-3" data-day-group={group.label}>
            <h3 className="m-0 px-2 pb-1 font-sans text-[11px] font-semibold uppercase tracking-wider text-faint">{group.label}</h3>
            <ul className="m-0 flex list-none flex-col gap-0.5 p-0">
              {group.sessions.map((session) => {
                const selected = session.id === selectedId;
                const menuOpen = menu?.id === session.id;
                return (
                  <li key={session.id}>
                    <button
                      type="button"
                      data-session-id={session.id}
                      aria-current={selected ? 'page' : undefined}
                      className={`ol-row flex w-full flex-col gap-0.5 rounded-xl px-2.5 py-2 text-left ${
                        selected ? 'bg-raised shadow-row' : ''
                      } ${menuOpen ? 'outline outline-2 outline-accent-fg' : ''}`}
                      onClick={() => onSelect(session.id)}
                      onContextMenu={(event) => {
                        event.preventDefault();
                        setMenu({ id: session.id, position: menuPositionAtPoint(event.clientX, event.clientY) });
                      }}
                    >
                      <span className={`truncate text-[13.5px] text-ink ${selected ? 'font-semibold' : ''}`}>{session.title}</span>
                      <MetaLine session={session} />
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </div>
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
