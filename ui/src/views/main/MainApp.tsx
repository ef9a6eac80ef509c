import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { backend, errorText } from '../../backend';
import { focusablesIn } from '../../focus';
import { Spinner, WarningIcon } from '../../icons';
import { draftsKept, loadDrafts, meetingDraftKeys } from '../../stores/drafts';
import { useTexts } from '../../stores/language';
import { onQuitSaveFailed } from '../../stores/unsavedEdits';
import { userErrorText } from '../../systemErrors';
import { afterThisFrame, prefersReducedMotion, runViewTransition } from '../../transitions';
import type { Folder, RecordingStatus, SessionRecord, SetAsideNote } from '../../types';
import { shellWindow } from '../../window';
import { RecordingView } from '../recording/RecordingView';
import { SettingsPage } from '../settings/SettingsPage';
import { NoticeToast, UpdateBanner } from './Banners';
import { useConfirm } from './ConfirmDialog';
import { SetAsideDialog } from './SetAsideDialog';
import { HomeScreen } from './HomeScreen';
import { ImportPreview } from './ImportPreview';
import { AccountFooter } from './sidebar/AccountFooter';
import { CollapsedRail } from './sidebar/CollapsedRail';
import { FolderNav } from './sidebar/FolderNav';
import { RecordButton, LiveCard, type RecordingControl, type RecordPhase } from './sidebar/RecordControls';
import { SessionList } from './sidebar/SessionList';
import { readSidebarCollapsed, writeSidebarCollapsed } from './sidebarPreference';
import { TitleBar } from './TitleBar';
import { useAccount } from './useAccount';
import { useUpdater } from './useUpdater';
import { WelcomeScreen } from './WelcomeScreen';
import { createFolderFeed } from './folderFeed';
import { coalesced, createSessionFeed, type SessionFeed } from './sessionFeed';
import { SteadySessionPage } from './SteadySessionPage';

export const PROBE_ATTEMPTS = 25;
export const PROBE_WAIT_MS = 800;
export const POLL_BUSY_MS = 2000;
export const POLL_IDLE_MS = 8000;

const IDLE: RecordingStatus = { state: 'idle', session: null };

// The poll and the probe may hand over an empty reply from a shell without the program: read it as idle.
const orIdle = (status: RecordingStatus | null): RecordingStatus => status ?? IDLE;
const orEmpty = <T,>(list: T[] | null): T[] => list ?? [];
const sameStatus = (a: RecordingStatus, b: RecordingStatus) => JSON.stringify(a) === JSON.stringify(b);

function StartupScreen({ failed, onRetry }: { failed: boolean; onRetry: () => void }) {
  const t = useTexts();
  return (
    <div className="flex flex-1 items-center justify-center p-8" data-startup={failed ? 'failed' : 'connecting'}>
      {failed ? (
        <div role="alert" className="ol-enter flex max-w-[420px] flex-col items-center gap-3 text-center">
          <WarningIcon size={28} className="text-recording" />
          <h1 className="m-0 font-serif text-[24px] font-normal text-ink">{t.app.backendFailed.title}</h1>
          <p className="m-0 text-[14px] text-muted">{t.app.backendFailed.body}</p>
          <button type="button" className="ol-press mt-2 h-10 rounded-full bg-accent px-5 text-[14px] font-semibold text-on-accent"
            onClick={onRetry}>
            {t.app.backendFailed.retry}
          </button>
        </div>
      ) : (
        <div className="ol-delayed flex items-center gap-3 text-[14px] text-muted" role="status">
          <Spinner size={18} />
          {t.app.connecting}
        </div>
      )}
    </div>
  );
}

export function MainApp() {
  const t = useTexts();
  const [collapsed, setCollapsed] = useState(readSidebarCollapsed);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [connected, setConnected] = useState(false);
  const [failed, setFailed] = useState(false);
  const [retryCount, setRetryCount] = useState(0);
  const [status, setStatus] = useState<RecordingStatus>(IDLE);
  const [sessions, setSessions] = useState<SessionRecord[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [selectedSessionId, setSelectedSessionId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [starting, setStarting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [setAside, setSetAside] = useState<SetAsideNote[]>([]);
  // Which channels the last start got going, for the live view of that recording.
  const [started, setStarted] = useState<{ id: string; mic: boolean; system: boolean } | null>(null);

  const account = useAccount(connected);
  const updater = useUpdater();
  const { confirm, dialog } = useConfirm();

  const statusRef = useRef(status);
  statusRef.current = status;
  const textsRef = useRef(t);
  textsRef.current = t;
  const startingRef = useRef(false);
  const stoppingRef = useRef(false);

  // The meeting list is read whole once; after that only the meetings that changed are read again.
  const feedRef = useRef<SessionFeed | null>(null);
  if (feedRef.current === null) feedRef.current = createSessionFeed(backend, setSessions);
  const feed = feedRef.current;
  useEffect(() => () => feed.stop(), [feed]);
  const refreshSession = useCallback((id: string) => feed.changed(id), [feed]);
  // The folders likewise: each read brings the members of the folders that changed only.
  const [refreshFolders] = useState(() => createFolderFeed(backend, setFolders).changed);

  // Start-up probe: until the program answers, 25 tries 800 ms apart.
  useEffect(() => {
    if (connected) return;
    let alive = true;
    let timer = 0;
    let attempts = 0;
    setFailed(false);
    const attempt = async () => {
      try {
        await backend.health();
        // The drafts an earlier run left are known before any field shows, to be offered back there.
        const [nextStatus, list] = await Promise.all([backend.status(), backend.listSessions(), loadDrafts()]);
        if (!alive) return;
        setStatus(orIdle(nextStatus));
        setSessions(orEmpty(list));
        setConnected(true);
      } catch {
        if (!alive) return;
        attempts += 1;
        if (attempts >= PROBE_ATTEMPTS) {
          setFailed(true);
          return;
        }
        timer = window.setTimeout(attempt, PROBE_WAIT_MS);
      }
    };
    void attempt();
    return () => {
      alive = false;
      window.clearTimeout(timer);
    };
  }, [connected, retryCount]);

  const recordingNow = status.state === 'recording';
  const processing = sessions.some((session) => session.state === 'processing');
  const sessionsRef = useRef(sessions);
  sessionsRef.current = sessions;

  // Status poll: 2 s while recording or transcribing, else 8 s; a failing poll goes back to the probe.
  // A hidden window polls not at all (but for a recording's start and end): it shows nothing, and the
  // poll starts again (at once) when the window is shown. A reply equal to the last one changes
  // nothing on the page.
  useEffect(() => {
    if (!connected) return;
    let alive = true;
    let timer = 0;
    const poll = async () => {
      let next: RecordingStatus;
      try {
        next = orIdle(await backend.status());
      } catch {
        if (alive) setConnected(false);
        return;
      }
      if (!alive) return;
      if (next.state !== statusRef.current.state) runViewTransition('screen', () => setStatus(next));
      else if (!sameStatus(next, statusRef.current)) setStatus(next);
      // What changes without an announcement: the meetings being recorded or transcribed (the
      // worker moves them on) and one started elsewhere. Every other change of a meeting's files,
      // the open one's included, is announced.
      for (const session of sessionsRef.current) {
        if (session.state === 'recording' || session.state === 'processing') feed.changed(session.id);
      }
      if (next.state === 'recording' && next.session?.id) feed.changed(next.session.id);
    };
    const period = recordingNow || processing ? POLL_BUSY_MS : POLL_IDLE_MS;
    const follow = () => {
      window.clearInterval(timer);
      timer = 0;
      if (document.visibilityState === 'hidden') return;
      timer = window.setInterval(() => void poll(), period);
    };
    const shownAgain = () => {
      const wasHidden = timer === 0;
      follow();
      if (wasHidden && timer !== 0) void poll();
    };
    follow();
    document.addEventListener('visibilitychange', shownAgain);
    // Hidden, the window still follows a recording's start and end (announced with the meeting), so
    // that a recording that ended meanwhile is the meeting it opens on.
    const off = backend.onSessionUpdate(() => {
      if (timer === 0) void poll();
    });
    return () => {
      alive = false;
      window.clearInterval(timer);
      document.removeEventListener('visibilitychange', shownAgain);
      off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, [connected, recordingNow, processing, feed]);

  // A recording that ends anywhere (tray, widget, automatic stop) opens its meeting unless one is open.
  const previousState = useRef<string>('idle');
  const lastLiveId = useRef<string | null>(null);
  useEffect(() => {
    if (status.state === 'recording' && status.session) lastLiveId.current = status.session.id;
    if (previousState.current === 'recording' && status.state !== 'recording' && lastLiveId.current) {
      const ended = lastLiveId.current;
      setSelectedSessionId((current) => current ?? ended);
    }
    previousState.current = status.state;
  }, [status]);

  useEffect(() => {
    setSelectedFolderId((current) => (current !== null && !folders.some((f) => f.id === current) ? null : current));
  }, [folders]);
  // The open meeting gone from the list (its files removed from outside): what the user was typing
  // in it is kept as a draft, saved if the meeting comes back, and the user is told so.
  // Looked at when the list changes, not when the selection does: a meeting just imported or
  // pulled is selected before the list that holds it has come back.
  const shownTitle = useRef<{ id: string; title: string } | null>(null);
  const selectedNow = useRef(selectedSessionId);
  selectedNow.current = selectedSessionId;
  useEffect(() => {
    const selected = selectedNow.current;
    if (selected === null || sessions.some((s) => s.id === selected)) return;
    if (meetingDraftKeys(selected).length > 0 && shownTitle.current?.id === selected) {
      setNotice(textsRef.current.app.meetingRemoved(shownTitle.current.title));
    }
    setSelectedSessionId(null);
  }, [sessions]);
  const selectedRecord = sessions.find((s) => s.id === selectedSessionId);
  if (selectedRecord) shownTitle.current = { id: selectedRecord.id, title: selectedRecord.title };

  // The program is quitting and a save of what the user typed failed: said in the window, brought
  // forward, while the program still waits for the saves.
  useEffect(() => onQuitSaveFailed((error) => {
    const texts = textsRef.current;
    setNotice(texts.app.quitNotSaved(userErrorText(error, texts), draftsKept()));
    for (const step of [shellWindow.show, shellWindow.unminimize, shellWindow.setFocus]) {
      try {
        step().catch((failure: unknown) => console.error('[window]', failure));
      } catch (failure) {
        console.error('[window]', failure);
      }
    }
  }), []);

  // Events of the program while connected; the settings request is heard from the start.
  useEffect(() => {
    if (!connected) return;
    refreshFolders();
    const offs = [
      backend.onFoldersUpdate(refreshFolders),
      backend.onSessionChanged((id) => (id === null ? feed.relist() : feed.changed(id))),
    ];
    return () => {
      for (const off of offs) off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, [connected, refreshFolders, feed]);

  // A recording the program stopped because a channel could no longer be written (a full disk).
  useEffect(() => {
    const off = backend.onRecordingFault((fault) => {
      const texts = textsRef.current;
      const channel = fault.channel === 'outros' ? texts.session.recording.callAudio : texts.session.recording.microphone;
      setNotice(texts.app.recording.faultStopped(channel, userErrorText(fault.error, texts)));
    });
    return () => {
      off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, []);

  useEffect(() => {
    const off = backend.onOpenSettingsRequest(() => runViewTransition('page', () => setSettingsOpen(true)));
    return () => {
      off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, []);

  const startRecording = useCallback(() => {
    if (startingRef.current || statusRef.current.state === 'recording') return;
    startingRef.current = true;
    setNotice(null);
    setStarting(true);
    backend.startRecording().then(
      (reply) => {
        startingRef.current = false;
        runViewTransition('screen', () => {
          setStarting(false);
          setStatus({ state: 'recording', session: reply });
          setSelectedSessionId(null);
        });
        refreshSession(reply.id);
        setStarted({ id: reply.id, mic: reply.mic_started !== false, system: reply.system_started !== false });
        if (reply.warning) setNotice(reply.warning);
      },
      (error: unknown) => {
        startingRef.current = false;
        setStarting(false);
        setNotice(t.app.recording.startError(errorText(error)));
      },
    );
  }, [refreshSession, t]);

  // The live card's and the recording view's stop buttons both stop; a second press while the
  // first stop runs would only fail for want of a recording.
  const stopRecording = useCallback(() => {
    if (stoppingRef.current) return;
    stoppingRef.current = true;
    setStopping(true);
    setNotice(null);
    backend.stopRecording().then(
      (stopped) => {
        stoppingRef.current = false;
        runViewTransition('screen', () => {
          setStopping(false);
          setStatus(IDLE);
          setSelectedSessionId(stopped.id);
        });
        refreshSession(stopped.id);
      },
      (error: unknown) => {
        stoppingRef.current = false;
        setStopping(false);
        setNotice(t.app.recording.stopError(errorText(error)));
      },
    );
  }, [refreshSession, t]);

  const selectSession = useCallback(
    (id: string) => {
      const wasOpen = drawerOpen;
      setDrawerOpen(false);
      if (id === selectedSessionId) return;
      if (wasOpen) setSelectedSessionId(id);
      else runViewTransition('screen', () => setSelectedSessionId(id));
    },
    [drawerOpen, selectedSessionId],
  );

  const toggleSidebar = useCallback(() => {
    setDrawerOpen(false);
    setCollapsed((value) => {
      writeSidebarCollapsed(!value);
      return !value;
    });
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setDrawerOpen(false);
      // Also while the settings page lies over the sidebar: the title bar's sidebar button stays
      // live above the page, and the key does what that button does.
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'b') {
        event.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleSidebar]);

  // A meeting package opened from outside: offered once signed in, and at each new request.
  const signedIn = Boolean(account.state?.email);
  useEffect(() => {
    if (!connected || !signedIn) return;
    let alive = true;
    const flow = async () => {
      let path: string | null;
      try {
        path = await backend.takePendingPackage();
      } catch (error) {
        console.error('[package]', error);
        return;
      }
      if (!path || !alive) return;
      setNotice(null);
      try {
        const preview = await backend.previewMeetingPackage(path);
        const texts = textsRef.current;
        const accepted = await confirm({
          title: preview.title,
          body: texts.app.importConfirm.body,
          action: texts.app.importConfirm.action,
          details: <ImportPreview preview={preview} />,
        });
        if (!accepted || !alive) return;
        const imported = await backend.importMeeting(path);
        refreshSession(imported.id);
        runViewTransition('screen', () => setSelectedSessionId(imported.id));
      } catch (error) {
        if (alive) setNotice(textsRef.current.app.importError(errorText(error)));
      }
    };
    void flow();
    const off = backend.onPackageOpenRequest(() => void flow());
    return () => {
      alive = false;
      off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, [connected, signedIn, confirm, refreshSession]);

  // What the program set aside: taken once the program answers, and again whenever it sets more
  // aside; what comes while the dialog shows joins its list.
  useEffect(() => {
    if (!connected) return;
    const take = coalesced(() => backend.takeSetAside().then(
      (notes) => {
        // The data folder re-aimed while running is no thing set aside: it is said as a notice.
        const moved = (notes ?? []).filter((note) => note.moved);
        const aside = (notes ?? []).filter((note) => !note.moved);
        for (const note of moved) setNotice(textsRef.current.app.setAside.moved(note.path, note.aside));
        if (aside.length > 0) setSetAside((shown) => [...shown, ...aside]);
      },
      (error: unknown) => console.error('[set-aside]', error),
    ));
    take();
    const off = backend.onSetAside(take);
    return () => {
      off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, [connected]);
  const closeSetAside = useCallback(() => setSetAside([]), []);
  const setAsideDialog = <SetAsideDialog notes={setAside} onClose={closeSetAside} />;

  const openSettings = useCallback(() => runViewTransition('page', () => setSettingsOpen(true)), []);
  const closeSettings = useCallback(() => runViewTransition('page', () => setSettingsOpen(false)), []);

  // A deleted meeting takes the focus that was on its page with it: it goes to the first control
  // of what shows in its place, in the commit that takes the page away, so that no frame shows the
  // focus lost to the body (a screen reader would be told of that too).
  const contentSheet = useRef<HTMLElement>(null);
  const focusAfterDelete = useRef(false);
  // The home screen in the frame that takes a deleted meeting's page away: its record button only.
  const [homeInPart, setHomeInPart] = useState(false);
  useLayoutEffect(() => {
    if (!focusAfterDelete.current || selectedSessionId !== null) return;
    focusAfterDelete.current = false;
    const held = document.activeElement;
    if (held && held !== document.body && held.isConnected) return;
    if (contentSheet.current) focusablesIn(contentSheet.current)[0]?.focus({ preventScroll: true });
  }, [selectedSessionId]);

  const phase: RecordPhase = starting ? 'starting' : recordingNow ? 'recording' : 'idle';
  const liveSession = recordingNow ? status.session : null;
  const liveId = liveSession?.id ?? null;
  const showLive = liveId !== null && (selectedSessionId === null || selectedSessionId === liveId);
  // Filtered again when the chosen folder changed, not when another did.
  const selectedFolder = folders.find((f) => f.id === selectedFolderId);
  const visibleSessions = useMemo(() => {
    if (!selectedFolder) return sessions;
    const members = new Set(selectedFolder.session_ids);
    return sessions.filter((s) => members.has(s.id));
  }, [selectedFolder, sessions]);

  if (!connected || account.state === null) {
    return (
      <div className="flex h-full flex-col bg-frame" data-view="main">
        <TitleBar />
        <StartupScreen
          failed={failed}
          onRetry={() => {
            setFailed(false);
            setRetryCount((n) => n + 1);
          }}
        />
      </div>
    );
  }

  if (!account.state.email) {
    return (
      <div className="flex h-full flex-col bg-frame" data-view="main">
        <TitleBar />
        <div className="flex min-h-0 flex-1 px-2 pb-2">
          <WelcomeScreen account={account} />
        </div>
        {setAsideDialog}
        {dialog}
      </div>
    );
  }

  const recording: RecordingControl = {
    phase,
    startedAt: liveSession?.started_at ?? null,
    onStart: startRecording,
    onStop: stopRecording,
  };
  const listProps = {
    sessions: visibleSessions,
    selectedId: showLive ? liveId : selectedSessionId,
    onSelect: selectSession,
    folders,
    emptyHint: selectedFolderId !== null ? t.app.emptyFolder : null,
    scope: selectedFolderId,
    folderNav: (
      <FolderNav folders={folders} totalCount={sessions.length} selectedId={selectedFolderId} onSelect={setSelectedFolderId}
        confirm={confirm} />
    ),
  };

  let content;
  if (showLive && liveSession) content = <RecordingView session={liveSession} onStop={stopRecording} stopping={stopping}
      micStarted={started?.id === liveSession.id ? started.mic : true}
      systemStarted={started?.id === liveSession.id ? started.system : true} />;
  else if (selectedSessionId !== null)
    content = (
      <SteadySessionPage
        key={selectedSessionId}
        id={selectedSessionId}
        folders={folders}
        onDeleted={() => {
          focusAfterDelete.current = true;
          // Over three frames, so that no one frame does it all (with an assistant's burst drawn
          // meanwhile, that frame took over a tenth of a second): the meeting's page leaves, its
          // dialog still fading out, with the home screen's record button, which takes the focus
          // as before; the rest of the home screen; the meeting's row, whose leaving lays the whole
          // list out again. The lines of the home screen are still transparent in its first frame
          // (their entrance waits); without motion they show at once, and the screen comes whole.
          // The frames are counted from the change itself: an engine that runs view transitions
          // makes it a frame or more later. The change is rendered where it is made, as each later
          // one is (afterThisFrame): a render left to React's scheduling may come after the next
          // frame, and the record button's frame is then drawn together with the next one.
          const inPart = !prefersReducedMotion();
          const gone = selectedSessionId;
          runViewTransition('screen', () => {
            flushSync(() => {
              setSelectedSessionId(null);
              setHomeInPart(inPart);
            });
            afterThisFrame(() => {
              setHomeInPart(false);
              afterThisFrame(() => feed.removed(gone));
            });
          });
        }}
        onTitleChanged={() => refreshSession(selectedSessionId)}
      />
    );
  else content = <HomeScreen starting={starting} onStart={startRecording} whole={!homeInPart} />;

  return (
    <div className="relative flex h-full flex-col bg-frame" data-view="main">
      <TitleBar sidebar={{ collapsed, onToggle: toggleSidebar }} />
      {/* Inert under the settings page: nothing it covers takes the focus, from Tab or from a
          shortcut such as Ctrl+K, and nothing typed lands there unseen. */}
      <div className="relative flex min-h-0 flex-1" inert={settingsOpen}>
        <div
          className="ol-sidebar relative z-20 flex shrink-0 flex-col"
          data-collapsed={collapsed ? '' : undefined}
          style={{ width: collapsed ? 48 : 272 }}
        >
          {collapsed ? (
            <>
              <CollapsedRail recordPhase={phase} drawerOpen={drawerOpen} onNewRecording={startRecording}
                onToggleDrawer={() => setDrawerOpen((open) => !open)} onOpenSettings={openSettings} />
              {drawerOpen && (
                <div className="ol-drawer absolute bottom-2 left-12 top-0 flex overflow-hidden rounded-2xl border border-line bg-panel pt-2 shadow-drawer"
                  data-drawer="">
                  <SessionList {...listProps} header={phase === 'recording' ? <LiveCard recording={recording} /> : undefined} />
                </div>
              )}
            </>
          ) : (
            <SessionList {...listProps} header={<RecordButton recording={recording} />}
              footer={<AccountFooter account={account} onOpenSettings={openSettings} />} />
          )}
        </div>
        <main
          ref={contentSheet}
          className="ol-enter ol-size-container relative mb-2 mr-2 min-w-0 flex-1 overflow-hidden rounded-2xl border border-line bg-sheet shadow-sheet"
          style={{ ['--ol-delay' as string]: '60ms', ['--ol-y' as string]: '14px' }}
        >
          <NoticeToast notice={notice} onDismiss={() => setNotice(null)} />
          {liveId === null && <UpdateBanner updater={updater} />}
          <div className="ol-vt-main h-full">{content}</div>
          {collapsed && drawerOpen && (
            <div className="ol-fade absolute inset-0 z-10 bg-black/20" data-drawer-scrim="" onClick={() => setDrawerOpen(false)} />
          )}
        </main>
      </div>
      {settingsOpen && <SettingsPage account={account} onClose={closeSettings} />}
      {setAsideDialog}
      {dialog}
    </div>
  );
}
