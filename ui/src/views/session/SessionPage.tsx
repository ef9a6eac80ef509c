import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { backend, errorMessage, errorText, isConflict } from '../../backend';
import { formatClock, formatDayLabel, formatDuration, formatTime, parse_session_id_date, translate_progress } from '../../format';
import { GrowingTextarea } from '../../fields';
import {
  CalendarIcon, ClockIcon, CopyIcon, PeopleIcon, RefreshIcon, ShareIcon, Spinner, TextLinesIcon, TrashIcon, WarningIcon,
} from '../../icons';
import { focusablesIn, useFocusReturn } from '../../focus';
import { draftOf, forgetMeeting, keepDraft, leftByEarlierRun } from '../../stores/drafts';
import { useTexts } from '../../stores/language';
import { markUnsaved, type SaveOutcome } from '../../stores/unsavedEdits';
import { userErrorText } from '../../systemErrors';
import { prefersReducedMotion, runViewTransition } from '../../transitions';
import type { Channel, Folder, SessionDetail, SessionRecord } from '../../types';
import { saveDialog } from '../../window';
import { NoticeToast } from '../main/Banners';
import { useConfirm } from '../main/ConfirmDialog';
import { dropNotes, notesDraftKey, PrivateNotesTab } from '../recording/PrivateNotesEditor';
import { AudioPlayer } from './AudioPlayer';
import { ErrorCard, ProgressCard, QueueCard } from './Cards';
import { SuccessPill } from './Dialogs';
import { DraftOffer } from './DraftOffer';
import { FolderChips } from './FolderChips';
import { MeetingAside, NoteBody } from './Note';
import { TranscriptPanel, transcriptDraftKey } from './TranscriptPanel';
import { export_file_stem, split_next_steps } from './text';

const POLL_EVERY = 4000;
const CONFIRMATION_FOR = 2000;

/** The title typed and not stored yet, with the title it was typed over. */
interface TitleDraft {
  mine: string;
  base: string;
}
export const titleDraftKey = (id: string) => `title/${id}`;

type Tab = 'resumo' | 'notas';
const TABS: Tab[] = ['resumo', 'notas'];

/** The tab a key moves to in a tab list, wrapping at both ends; null for other keys. */
function tabAfterKey(key: string, current: Tab): Tab | null {
  const at = TABS.indexOf(current);
  if (key === 'ArrowRight') return TABS[(at + 1) % TABS.length];
  if (key === 'ArrowLeft') return TABS[(at - 1 + TABS.length) % TABS.length];
  if (key === 'Home') return TABS[0];
  if (key === 'End') return TABS[TABS.length - 1];
  return null;
}

/** A success text shown for two seconds. */
function useFlash(): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  return [text, (next: string) => {
    window.clearTimeout(timer.current);
    setText(next);
    timer.current = window.setTimeout(() => setText(null), CONFIRMATION_FOR);
  }];
}

/** A 2 px line that slides under the selected tab. */
function useSlidingIndicator(list: React.RefObject<HTMLElement | null>, selected: string) {
  const [style, setStyle] = useState<{ left: number; width: number; animate: boolean } | null>(null);
  useLayoutEffect(() => {
    const place = () => {
      const target = list.current?.querySelector<HTMLElement>('[data-indicator-target="true"]');
      if (!target) return;
      setStyle((old) => ({ left: target.offsetLeft, width: target.offsetWidth, animate: old !== null }));
    };
    place();
    if (!list.current || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(place);
    observer.observe(list.current);
    return () => observer.disconnect();
  }, [selected]);
  return style;
}

export interface SessionPageProps {
  id: string;
  onDeleted: () => void;
  folders?: Folder[];
  onTitleChanged?: () => void;
}

export function SessionPage({ id, onDeleted, folders = [], onTitleChanged }: SessionPageProps) {
  const t = useTexts();
  const [detail, setDetail] = useState<SessionDetail | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  // What an earlier run left unsaved shows where it was typed.
  const [tab, setTab] = useState<Tab>(() => (leftByEarlierRun(notesDraftKey(id)) ? 'notas' : 'resumo'));
  const [tabChanged, setTabChanged] = useState(false);
  if (tab !== 'resumo' && !tabChanged) setTabChanged(true);
  const [panelOpen, setPanelOpen] = useState(() => leftByEarlierRun(transcriptDraftKey(id)));
  const [title, setTitle] = useState('');
  const [summarizing, setSummarizing] = useState(false);
  const [summaryError, setSummaryError] = useState<string | null>(null);
  const [retranscribing, setRetranscribing] = useState(false);
  // The focus stays on the re-transcribe button while it works (marked busy, not disabled, which
  // would drop the focus), and comes back to it when the retry card that asked is gone.
  const retranscribeButton = useRef<HTMLButtonElement>(null);
  const wasRetranscribing = useRef(false);
  useEffect(() => {
    const ended = wasRetranscribing.current && !retranscribing;
    wasRetranscribing.current = retranscribing;
    if (ended && document.activeElement === document.body) retranscribeButton.current?.focus({ preventScroll: true });
  }, [retranscribing]);

  const [confirmation, flash] = useFlash();
  const [generation, setGeneration] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const { confirm, dialog } = useConfirm();
  const titleField = useRef<HTMLTextAreaElement>(null);
  // The title the field's text was taken from: a save names it, so a rename made elsewhere while
  // the user edits the field is refused and shown rather than written over.
  const titleBase = useRef('');
  // The title typed and not stored yet is kept as a draft, which a saved or dropped one leaves.
  const [titleOffered, setTitleOffered] = useState(() => leftByEarlierRun(titleDraftKey(id)));
  const titleOfferedRef = useRef(titleOffered);
  titleOfferedRef.current = titleOffered;
  const titleText = useRef('');
  titleText.current = title;
  const titleDirty = () => {
    const trimmed = titleText.current.trim();
    return trimmed !== '' && trimmed !== titleBase.current;
  };
  const tabList = useRef<HTMLDivElement>(null);
  const indicator = useSlidingIndicator(tabList, tab);
  const tabIds = useId();

  // On a page too narrow for both, the transcript panel lies over the meeting column: the focus
  // goes into it as it opens (the toggle that opened it lies under it), the column it covers takes
  // no focus while it is there, and the focus comes back to the toggle when it closes.
  const pageRoot = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLElement>(null);
  const panelToggle = useRef<HTMLButtonElement>(null);
  const [panelOver, setPanelOver] = useState(false);
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!panelOpen || !panel) {
      setPanelOver(false);
      return undefined;
    }
    const measure = () => setPanelOver(getComputedStyle(panel).position === 'absolute');
    measure();
    if (!pageRoot.current || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(pageRoot.current);
    return () => observer.disconnect();
  }, [panelOpen]);
  const focusIntoPanel = useRef(false);
  useEffect(() => {
    if (!panelOpen || !panelOver || !focusIntoPanel.current || !panelRef.current) return;
    focusIntoPanel.current = false;
    focusablesIn(panelRef.current)[0]?.focus({ preventScroll: true });
  }, [panelOpen, panelOver]);
  useFocusReturn(panelOpen, panelRef, () => panelToggle.current);

  // A read answered after one of the page's own saves may hold the meeting as it stood before the
  // save (the program took the read first): its reply is dropped and the meeting read again, so
  // the fields never go back to a text already replaced. A reply older than one already shown is
  // dropped too.
  const writes = useRef(0);
  const reads = useRef({ sent: 0, shown: 0 });
  const fromWrite = useCallback((update: SessionDetail | ((d: SessionDetail | null) => SessionDetail | null)) => {
    writes.current += 1;
    setDetail(update);
  }, []);
  const readFresh = useCallback(async (): Promise<SessionDetail | null> => {
    for (;;) {
      const wrote = writes.current;
      const sent = ++reads.current.sent;
      const next = await backend.getSession(id);
      if (writes.current !== wrote) continue;
      if (sent < reads.current.shown) return null;
      reads.current.shown = sent;
      return next;
    }
  }, [id]);

  useEffect(() => {
    let live = true;
    setLoading(true);
    backend.getSession(id).then(
      (d) => {
        if (!live) return;
        setDetail(d);
        const draft = draftOf<TitleDraft>(titleDraftKey(id));
        setTitle(draft?.mine ?? d?.title ?? '');
        titleBase.current = draft?.base ?? d?.title ?? '';
      },
      (error: unknown) => live && setLoadError(errorText(error)),
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [id]);

  const state = detail?.state;
  useEffect(() => {
    if (state !== 'processing') return;
    let live = true;
    const timer = window.setInterval(() => {
      readFresh().then((d) => live && d && setDetail(d), () => undefined);
    }, POLL_EVERY);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [id, state, readFresh]);

  useEffect(() => {
    let live = true;
    const stop = backend.onSessionChanged((changed) => {
      // null: any meeting may have changed, this one too.
      if (changed !== null && changed !== id) return;
      readFresh().then(
        (next) => {
          if (!live || !next) return;
          setDetail((old) => {
            const same = old && old.segments.length === next.segments.length
              && JSON.stringify(old.segments) === JSON.stringify(next.segments);
            return same ? { ...next, segments: old.segments } : next;
          });
          if (document.activeElement !== titleField.current && !titleDirty()) {
            setTitle(next.title);
            titleBase.current = next.title;
          }
        },
        (error: unknown) => console.error('[session:changed]', error),
      );
    });
    return () => {
      live = false;
      void stop.then((unsubscribe) => unsubscribe(), () => undefined);
    };
  }, [id, readFresh]);

  // The private notes changed on disk (an outside editor, a restore; the notes' own saves too):
  // read alone, and never older than a save the page made since asking.
  useEffect(() => {
    let live = true;
    const stop = backend.onNotesChanged((changed) => {
      if (changed !== id) return;
      void (async () => {
        for (;;) {
          const wrote = writes.current;
          const notes = await backend.getPrivateNotes(id);
          if (writes.current !== wrote) continue;
          if (live) setDetail((d) => (d && d.private_notes !== notes ? { ...d, private_notes: notes } : d));
          return;
        }
      })().catch((error: unknown) => console.error('[notes:changed]', error));
    });
    return () => {
      live = false;
      void stop.then((unsubscribe) => unsubscribe(), () => undefined);
    };
  }, [id]);

  const saveTitleRef = useRef<() => Promise<SaveOutcome>>(() => Promise.resolve(true));
  // The draft follows the field; Quit, SIGTERM and the window's close save a title not stored yet,
  // as leaving the meeting does.
  useEffect(() => {
    if (!detail) return;
    const dirty = titleDirty();
    keepDraft(titleDraftKey(id), dirty || titleOffered ? { mine: title, base: titleBase.current } : null);
    markUnsaved(titleDraftKey(id), dirty && !titleOffered ? () => saveTitleRef.current() : null);
  }, [id, detail, title, titleOffered]);
  useEffect(() => () => {
    if (titleDirty() && !titleOfferedRef.current) void saveTitleRef.current();
  }, []);

  const summary = detail?.summary ?? '';
  const note = useMemo(() => (summary ? split_next_steps(summary) : null), [summary]);
  const channelKey = detail?.audio_channels.join(',') ?? '';
  const channels = useMemo<Channel[]>(() => (channelKey ? (channelKey.split(',') as Channel[]) : []), [channelKey]);

  if (loading || !detail) {
    if (loading) {
      return (
        <div className="ol-delayed flex h-full items-center justify-center text-muted" data-testid="session-loading" data-session-page={id}>
          <Spinner size={22} />
        </div>
      );
    }
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-muted" role="alert" data-session-page={id}>
        <WarningIcon size={24} />
        <p className="text-sm">{loadError ?? t.session.view.notFound}</p>
      </div>
    );
  }

  const saveTitle = async (): Promise<SaveOutcome> => {
    if (titleOfferedRef.current) return true;
    const trimmed = titleText.current.trim();
    const base = titleBase.current;
    // Left unchanged: the field takes the title as it now stands.
    if (trimmed === base) {
      if (base !== detail.title) {
        setTitle(detail.title);
        titleBase.current = detail.title;
      }
      return true;
    }
    try {
      const reply = await backend.updateTitle(id, trimmed === '' ? base : trimmed, base);
      // Renamed elsewhere since the field took its text: both titles are shown, the user's stays
      // in the field for the user to keep or change.
      if (isConflict(reply)) {
        const theirs = (reply as { record: SessionRecord }).record.title;
        titleBase.current = theirs;
        fromWrite((d) => (d ? { ...d, title: theirs } : d));
        if (trimmed === '') setTitle(theirs);
        else setNotice(t.session.errors.titleChanged(theirs));
        onTitleChanged?.();
        return true;
      }
      const saved = trimmed === '' ? base : trimmed;
      titleBase.current = saved;
      if (trimmed === '') setTitle(base);
      fromWrite((d) => (d ? { ...d, title: saved } : d));
      onTitleChanged?.();
      return true;
    } catch (error) {
      setNotice(t.session.errors.updateTitle(errorText(error)));
      return errorMessage(error);
    }
  };
  saveTitleRef.current = saveTitle;
  const answerTitleOffer = (keep: boolean) => {
    titleOfferedRef.current = false;
    setTitleOffered(false);
    if (keep) {
      // Saved as typed, over the title it was typed over (a rename made since is shown, as always).
      void saveTitle();
    } else {
      setTitle(detail.title);
      titleBase.current = detail.title;
    }
  };

  const copySummary = async () => {
    try {
      await navigator.clipboard.writeText(summary);
      flash(t.session.view.summaryCopied);
    } catch (error) {
      setNotice(t.session.errors.copyResume(errorText(error)));
    }
  };

  const retranscribe = async () => {
    if (retranscribing) return;
    const { title, body, action } = t.session.confirmRetranscribe;
    if (!(await confirm({ title, body, action }))) return;
    setRetranscribing(true);
    setNotice(null);
    try {
      fromWrite(await backend.retranscribeSession(id));
    } catch (error) {
      setNotice(t.session.errors.retranscribe(errorText(error)));
    } finally {
      setRetranscribing(false);
    }
  };

  const remove = async () => {
    const { title, body, action } = t.session.confirmDelete;
    if (!(await confirm({ title, body, action, danger: true }))) return;
    try {
      await backend.deleteSession(id);
    } catch (error) {
      setNotice(t.session.errors.deleteSession(errorText(error)));
      return;
    }
    dropNotes(id);
    forgetMeeting(id);
    onDeleted();
  };

  const exportMeeting = async () => {
    try {
      const path = await saveDialog({
        defaultPath: `${export_file_stem(detail.title)}.orla`,
        filters: [{ name: 'Orlavine', extensions: ['orla'] }],
      });
      if (!path) return;
      await backend.exportMeeting(id, path);
      flash(t.session.view.exported);
    } catch (error) {
      setNotice(t.session.errors.export(errorText(error)));
    }
  };

  const summarize = async () => {
    setSummarizing(true);
    setSummaryError(null);
    try {
      const next = await backend.summarizeSession(id);
      fromWrite(next);
      // A title being edited stays the user's; its save then meets the note's title as a rename
      // made elsewhere.
      if (document.activeElement !== titleField.current) {
        setTitle(next.title);
        titleBase.current = next.title;
      }
      setGeneration((g) => g + 1);
      onTitleChanged?.();
    } catch (error) {
      setSummaryError(errorText(error));
    } finally {
      setSummarizing(false);
    }
  };

  const togglePanel = (open: boolean) => {
    focusIntoPanel.current = open;
    runViewTransition('panel', () => setPanelOpen(open));
  };
  const finished = detail.state === 'done' || detail.state === 'error';
  const hasAudio = channels.length > 0;
  const cards = t.session.statusCards;
  const progress = detail.progress ?? '';
  const date = parse_session_id_date(detail.id);
  const participants = detail.participants ?? [];

  // A transcription that failed in part keeps the segments it made: the failure shows above what a
  // finished meeting shows, so the transcript, the note and its writing stay in reach.
  const failedInPart = detail.state === 'error' && detail.segments.length > 0;
  const failure = (
    <ErrorCard
      title={cards.transcriptFailed}
      body={detail.error ? userErrorText(detail.error, t) : hasAudio ? cards.transcriptFailedBody : cards.transcriptFailedBodyNoAudio}
      onRetry={hasAudio ? () => void retranscribe() : undefined}
      retrying={retranscribing}
    />
  );
  // A finished meeting whose transcript lacks pieces names them, with the retry, above the rest.
  const missing = detail.state === 'done' ? detail.failed_pieces : null;
  const missingNotice = missing && missing.pieces.length > 0 && (
    <ErrorCard
      title={cards.piecesMissing(missing.pieces.length, missing.total)}
      body={[
        cards.piecesMissingBody,
        ...missing.pieces.map(
          (p) =>
            `${p.channel === 'voce' ? t.common.selfSpeaker : t.common.unknownSpeaker} ${formatClock(p.start)}–${formatClock(p.end)}` +
            (p.kept_earlier_text ? ` · ${cards.pieceKept}` : ''),
        ),
      ].join('\n')}
      onRetry={hasAudio ? () => void retranscribe() : undefined}
      retrying={retranscribing}
    />
  );
  // Under a failure, the transcript kept is not "ready": only the recording is. A meeting whose
  // recording is not on this computer (imported, or its audio removed) has none saved.
  const saved = hasAudio ? [cards.recordingSaved] : [];
  const doneSteps = failedInPart ? saved : [...saved, cards.transcriptReady];
  let content: React.ReactNode;
  if (detail.state === 'processing' && progress.startsWith('Na fila')) {
    content = <QueueCard label={cards.queue.label} title={cards.queue.title} body={cards.queue.body} />;
  } else if (detail.state === 'processing') {
    content = (
      <ProgressCard done={[cards.recordingSaved]} current={progress ? translate_progress(progress, t.session.progress) : cards.processingFallback}>
        <p className="mt-4 border-t border-line-soft pt-3 text-xs text-muted">{cards.canStartAnother}</p>
      </ProgressCard>
    );
  } else if (detail.state === 'error' && !failedInPart) {
    content = failure;
  } else if (summarizing) {
    content = (
      <ProgressCard done={doneSteps} current={cards.writingSummary}>
        <p className="mt-4 border-t border-line-soft pt-3 text-xs text-muted">{cards.canStartAnother}</p>
      </ProgressCard>
    );
  } else if (summaryError !== null) {
    content = <ErrorCard title={cards.summaryFailed} body={summaryError} onRetry={() => void summarize()} retrying={summarizing} />;
  } else if (!note) {
    content = (
      <ProgressCard done={doneSteps}>
        <button type="button" className="ol-press mt-5 h-9 rounded-full bg-accent px-4 text-sm font-semibold text-on-accent" onClick={() => void summarize()}>
          {cards.generateSummary}
        </button>
      </ProgressCard>
    );
  } else {
    content = (
      <div className="ol-note-row">
        <div className="min-w-0 flex-1">
          <NoteBody key={generation} source={note.body} cascade={generation > 0} />
          {!panelOpen && (
            <button type="button" className="ol-press mt-6 inline-flex h-8 items-center gap-1.5 rounded-full px-3 text-sm text-muted hover:bg-hover hover:text-ink" onClick={() => void summarize()}>
              <RefreshIcon size={14} />
              {cards.regenerateSummary}
            </button>
          )}
        </div>
        {!panelOpen && <MeetingAside id={detail.id} steps={note.steps} stepsNote={note.stepsNote} participants={participants} />}
      </div>
    );
  }
  if (failedInPart || missingNotice) {
    content = (
      <>
        {failedInPart ? failure : missingNotice}
        <div className="mt-8">{content}</div>
      </>
    );
  }

  return (
    <div ref={pageRoot} className="ol-session flex h-full min-h-0 bg-sheet text-ink" data-testid="session-page" data-session-page={id} data-session-id={detail.id}>
      <div className="ol-session-column relative" inert={panelOpen && panelOver} data-covered={panelOpen && panelOver ? '' : undefined}>
        <div className="pointer-events-none absolute inset-x-0 top-3 z-20 flex justify-center">
          <SuccessPill text={confirmation} />
        </div>
        {/* Positioned, as the transcript panel is: in WebKitGTK's software rendering a spinner's step
            anywhere in the window redrew this whole unpositioned box, tripling the web engine's time
            while a meeting is processed. */}
        <div className="relative h-full overflow-y-auto">
        <div className={`ol-session-content mx-auto flex flex-col ${panelOpen ? 'max-w-[760px]' : 'max-w-[980px]'}`}>
          <div className="ol-session-head">
            <GrowingTextarea
              fieldRef={titleField}
              rows={1}
              aria-label={t.session.view.titleLabel}
              value={title}
              onChange={(e) => {
                setTitleOffered(false);
                setTitle(e.target.value.replace(/\r?\n/g, ''));
              }}
              onKeyDown={(e) => {
                // Enter keeps the title and the keyboard's place in it: saved, not left.
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void saveTitle();
                }
              }}
              onBlur={() => void saveTitle()}
              className={`transcript-textarea ol-session-title bg-transparent font-serif leading-tight tracking-[-.02em] text-ink outline-none ${panelOpen ? 'text-[30px]' : 'text-[36px]'}`}
            />
            <div className="ol-session-tools flex shrink-0 items-center gap-1">
              {summary && (
                <button type="button" className="ol-icon-btn" aria-label={t.session.view.copyResume} title={t.session.view.copyResume} onClick={() => void copySummary()}>
                  <CopyIcon />
                </button>
              )}
              {finished && (hasAudio ? (
                <button
                  type="button"
                  className="ol-icon-btn"
                  aria-label={t.session.view.retranscribe}
                  title={t.session.view.retranscribeTitle}
                  ref={retranscribeButton}
                  aria-disabled={retranscribing || undefined}
                  aria-busy={retranscribing || undefined}
                  onClick={() => void retranscribe()}
                >
                  {retranscribing ? <Spinner size={16} /> : <RefreshIcon />}
                </button>
              ) : (
                <button type="button" className="ol-icon-btn opacity-40" aria-label={t.session.view.retranscribeUnavailable} title={t.session.view.audioNotHere} disabled>
                  <RefreshIcon />
                </button>
              ))}
              <button type="button" className="ol-icon-btn" aria-label={t.session.view.export} title={t.session.view.exportTitle} onClick={() => void exportMeeting()}>
                <ShareIcon />
              </button>
              <button type="button" className="ol-icon-btn" aria-label={t.session.view.deleteSession} title={t.session.view.deleteSession} onClick={() => void remove()}>
                <TrashIcon />
              </button>
            </div>
          </div>
          {titleOffered && <div className="mt-3"><DraftOffer marker="title" onAnswer={answerTitleOffer} /></div>}
          <div className="mt-3 flex flex-wrap items-center gap-x-4 gap-y-2 text-[13px] text-muted" data-testid="meta-line">
            <span className="inline-flex items-center gap-1.5"><CalendarIcon size={14} />{formatDayLabel(date, t)}, {formatTime(date, t)}</span>
            {(detail.duration_seconds ?? 0) > 0 && (
              <span className="inline-flex items-center gap-1.5"><ClockIcon size={14} />{formatDuration(detail.duration_seconds ?? 0, t)}</span>
            )}
            {participants.length > 0 && (
              <span className="inline-flex items-center gap-1.5"><PeopleIcon size={14} />{t.session.view.participants(participants.length)}</span>
            )}
            <FolderChips sessionId={detail.id} folders={folders} />
          </div>
          <div className="mt-8 flex items-end border-b border-line">
            <div
              ref={tabList}
              role="tablist"
              aria-label={t.session.view.contentTabList}
              className="relative flex gap-6"
              onKeyDown={(event) => {
                const next = tabAfterKey(event.key, tab);
                if (next === null) return;
                event.preventDefault();
                setTab(next);
                document.getElementById(`${tabIds}-${next}`)?.focus();
              }}
            >
              {TABS.map((key) => (
                <button
                  key={key}
                  id={`${tabIds}-${key}`}
                  type="button"
                  role="tab"
                  aria-selected={tab === key}
                  aria-controls={`${tabIds}-panel`}
                  tabIndex={tab === key ? 0 : -1}
                  data-indicator-target={tab === key ? 'true' : undefined}
                  className={`pb-2.5 text-sm ${tab === key ? 'font-semibold text-ink' : 'text-muted hover:text-ink'}`}
                  onClick={() => setTab(key)}
                >
                  {key === 'resumo' ? t.session.view.summaryTab : t.session.view.notesTab}
                </button>
              ))}
              {indicator && (
                <span
                  aria-hidden="true"
                  className="absolute bottom-[-1px] h-0.5 rounded-full bg-ink"
                  style={{
                    left: indicator.left,
                    width: indicator.width,
                    transition: indicator.animate && !prefersReducedMotion() ? 'left 320ms var(--ol-ease), width 320ms var(--ol-ease)' : 'none',
                  }}
                />
              )}
            </div>
            <button
              ref={panelToggle}
              type="button"
              aria-pressed={panelOpen}
              className={`mb-1.5 ml-auto inline-flex h-8 items-center gap-1.5 rounded-full px-3 text-sm ${panelOpen ? 'bg-inverse text-on-inverse' : 'text-muted hover:bg-hover hover:text-ink'}`}
              onClick={() => togglePanel(!panelOpen)}
            >
              <TextLinesIcon size={15} />
              {t.session.view.transcriptToggle}
            </button>
          </div>
          {/* The content fades in anew when the user changes tabs; a meeting opens with it shown at once. */}
          <div key={tab} id={`${tabIds}-panel`} className={`${tabChanged ? 'ol-fade ' : ''}mt-8`} role="tabpanel" aria-labelledby={`${tabIds}-${tab}`}>
            {tab === 'notas' ? (
              <PrivateNotesTab id={detail.id} notes={detail.private_notes ?? ''}
                onSaved={(notes) => fromWrite((d) => (d ? { ...d, private_notes: notes } : d))} />
            ) : content}
          </div>
        </div>
        </div>
        {finished && hasAudio && (
          <div className="pointer-events-none absolute inset-x-0 bottom-5 z-10 flex justify-center">
            <AudioPlayer id={detail.id} channels={channels} initialDuration={detail.duration_seconds ?? 0} />
          </div>
        )}
      </div>
      {panelOpen && (
        <TranscriptPanel panelRef={panelRef} detail={detail} onClose={() => togglePanel(false)} onSaved={fromWrite} onError={setNotice} />
      )}
      <NoticeToast notice={notice} onDismiss={() => setNotice(null)} />
      {dialog}
    </div>
  );
}
