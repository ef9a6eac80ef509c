import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../../backend';
import { useElapsedSeconds } from '../../hooks';
import { MicIcon, SpeakerIcon, StopIcon } from '../../icons';
import { formatClock } from '../../format';
import { useTexts } from '../../stores/language';
import type { SessionRecord } from '../../types';
import { NotesChoicePanel, usePrivateNotesEditor } from './PrivateNotesEditor';

// Decorative level bars: each bar has its own phase; they stand still under reduced motion.
function LevelBars({ count = 4, className = '' }: { count?: number; className?: string }) {
  return (
    <span aria-hidden="true" className={`inline-flex h-3.5 items-end gap-[2px] ${className}`}>
      {Array.from({ length: count }, (_, i) => (
        <span key={i} className="ol-bar block h-full w-[3px] rounded-full bg-current"
          style={{ animationDelay: `${-((i * 370) % 1100)}ms` }} />
      ))}
    </span>
  );
}

function RecordingNotesPanel({ id }: { id: string }) {
  const t = useTexts();
  const [loaded, setLoaded] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);

  // Saves made since a read was asked for: a read answered after one of them may hold the notes as
  // they stood before it, and is asked again.
  const saves = useRef(0);
  useEffect(() => {
    let alive = true;
    setLoaded(null);
    setLoadFailed(false);
    const read = async (): Promise<string> => {
      for (;;) {
        const before = saves.current;
        const notes = (await backend.getPrivateNotes(id)) ?? '';
        if (saves.current === before) return notes;
      }
    };
    read().then(
      (notes) => alive && setLoaded(notes),
      (error: unknown) => {
        console.error('[notes]', error);
        if (alive) setLoadFailed(true);
      },
    );
    // Changed on disk meanwhile (the assistant, an outside editor): read again.
    const stop = backend.onNotesChanged((changed) => {
      if (changed !== id) return;
      read().then((notes) => alive && setLoaded((old) => (old === null ? old : notes)),
        (error: unknown) => console.error('[notes:changed]', error));
    });
    return () => {
      alive = false;
      void stop.then((unsubscribe) => unsubscribe(), () => undefined);
    };
  }, [id]);

  const field = useRef<HTMLTextAreaElement>(null);
  const onSaved = useCallback((text: string) => {
    saves.current += 1;
    setLoaded((old) => (old === null ? old : text));
  }, []);
  const editor = usePrivateNotesEditor(id, loaded, onSaved, field);
  const statusText = loadFailed ? t.session.notes.loadError : editor.statusText;
  return (
    <aside className="ol-recording-notes flex shrink-0 flex-col gap-2 border-l border-line-soft bg-panel" data-notes-panel="">
      <div className="flex items-baseline justify-between gap-3">
        <h2 className="m-0 font-sans text-[14px] font-semibold text-ink">{t.session.recording.notesTitle}</h2>
        <span role="status" aria-live="polite" data-notes-status=""
          className={`text-[12px] ${loadFailed || editor.failed ? 'text-recording' : 'text-faint'}`}>
          {statusText}
        </span>
      </div>
      <p className="m-0 text-[12.5px] text-muted">{t.session.notes.help}</p>
      <NotesChoicePanel editor={editor} />
      <textarea
        ref={field}
        aria-label={t.session.recording.notesTitle}
        placeholder={t.session.notes.placeholder}
        spellCheck
        disabled={loaded === null}
        className="mt-2 min-h-0 w-full flex-1 resize-none rounded-xl border border-line bg-sheet p-3 text-[14px] leading-relaxed text-body outline-none focus:border-accent-fg disabled:opacity-60"
        value={editor.text}
        onChange={(event) => editor.onChange(event.target.value)}
        onBlur={editor.flush}
      />
    </aside>
  );
}

/** A channel of the recording: its name, and level bars only while it records. */
function ChannelChip({ icon, name, started }: { icon: React.ReactNode; name: string; started: boolean }) {
  const t = useTexts();
  return (
    <span className={`inline-flex h-9 items-center gap-2 rounded-full bg-fill px-3.5 text-[13px] ${started ? 'text-body' : 'text-muted'}`}
      data-channel-started={started ? 'true' : 'false'}>
      {icon}
      {name}
      {started ? <LevelBars className="text-accent-fg" /> : <span className="text-recording">· {t.session.recording.notStarted}</span>}
    </span>
  );
}

export interface RecordingViewProps {
  session: SessionRecord;
  /** Whether each channel's capture started, as the start told; both when not known. */
  micStarted?: boolean;
  systemStarted?: boolean;
  onStop: () => void;
  stopping: boolean;
}

export function RecordingView({ session, onStop, stopping, micStarted = true, systemStarted = true }: RecordingViewProps) {
  const t = useTexts();
  const elapsed = useElapsedSeconds(session.started_at ?? null);
  const r = t.session.recording;
  return (
    <div className="ol-recording flex h-full min-h-0" data-recording-view={session.id}>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="ol-screen ol-recording-column mx-auto flex max-w-[760px] flex-col">
          <div className="ol-enter flex flex-wrap items-center gap-3">
            <span className="inline-flex h-9 items-center gap-2 rounded-full border border-recording-border bg-recording-tint px-3.5 text-[13.5px] font-semibold text-recording-dark">
              <span className="ol-rec h-2 w-2 rounded-full bg-recording" aria-hidden="true" />
              {r.status} · <span className="font-mono font-normal">{formatClock(elapsed)}</span>
            </span>
            <button
              type="button"
              className="ol-press inline-flex h-9 items-center gap-2 rounded-full bg-inverse px-4 text-[13.5px] font-semibold text-on-inverse disabled:opacity-70"
              disabled={stopping}
              onClick={onStop}
            >
              <StopIcon size={15} />
              {stopping ? r.stopping : r.stop}
            </button>
          </div>
          <h1 className="ol-enter ol-recording-title m-0 font-serif font-normal leading-tight text-ink" style={{ ['--ol-i' as string]: 1 }}>
            {session.title}
          </h1>
          <p className="ol-enter m-0 text-[14px] text-muted" style={{ ['--ol-i' as string]: 2 }}>{r.titleHint}</p>
          <div className="ol-enter flex flex-wrap gap-2" style={{ ['--ol-i' as string]: 3 }}>
            <ChannelChip icon={<MicIcon size={15} />} name={r.microphone} started={micStarted} />
            <ChannelChip icon={<SpeakerIcon size={15} />} name={r.callAudio} started={systemStarted} />
          </div>
        </div>
        </div>
        {/* Below the scrolling content rather than over it: however long the title or small the
            window, the pill hides nothing, and it stays at the bottom however short the page. */}
        <div className="pointer-events-none flex shrink-0 justify-center px-4 pb-6 pt-3">
          <span className="inline-flex h-9 items-center gap-2 rounded-full bg-inverse px-4 text-[13px] text-on-inverse shadow-float">
            <LevelBars className="text-on-inverse-success" />
            {r.liveTranscription}
          </span>
        </div>
      </div>
      <RecordingNotesPanel key={session.id} id={session.id} />
    </div>
  );
}
