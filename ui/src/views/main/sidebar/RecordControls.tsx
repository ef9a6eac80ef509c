import { useElapsedSeconds } from '../../../hooks';
import { MicIcon, Spinner, StopIcon } from '../../../icons';
import { formatClock } from '../../../format';
import { useTexts } from '../../../stores/language';

export type RecordPhase = 'idle' | 'starting' | 'recording';

export interface RecordingControl {
  phase: RecordPhase;
  startedAt: number | null;
  onStart: () => void;
  onStop: () => void;
}

/** The record button, or the live card while recording; both carry the same transition name. */
export function RecordButton({ recording }: { recording: RecordingControl }) {
  const t = useTexts();
  if (recording.phase === 'recording') return <LiveCard recording={recording} />;
  const starting = recording.phase === 'starting';
  return (
    <button
      type="button"
      data-record-button=""
      className="ol-press ol-vt-record flex h-11 w-full items-center justify-center gap-2 rounded-full bg-accent px-4 text-[14.5px] font-semibold text-on-accent shadow-card hover:bg-accent-hover disabled:opacity-80"
      disabled={starting}
      aria-busy={starting}
      onClick={recording.onStart}
    >
      {starting ? <Spinner size={17} /> : <MicIcon size={17} />}
      {starting ? t.sidebar.record.starting : t.sidebar.record.newRecording}
    </button>
  );
}

export function LiveCard({ recording }: { recording: RecordingControl }) {
  const t = useTexts();
  const elapsed = useElapsedSeconds(recording.startedAt);
  return (
    <div data-live-card="" className="ol-vt-record flex h-14 items-center gap-3 rounded-2xl bg-inverse pl-4 pr-2 text-on-inverse shadow-card">
      <span className="ol-rec h-2.5 w-2.5 shrink-0 rounded-full bg-recording" aria-hidden="true" />
      <span className="flex min-w-0 flex-1 flex-col leading-tight">
        <span className="text-[12px] text-on-inverse-muted">{t.sidebar.session.recording}</span>
        <span className="font-mono text-[16px]" data-elapsed="">{formatClock(elapsed)}</span>
      </span>
      <button
        type="button"
        aria-label={t.sidebar.liveCard.stopLabel}
        title={t.sidebar.liveCard.stopLabel}
        className="ol-press flex h-10 w-10 items-center justify-center rounded-full bg-inverse-raised hover:bg-recording"
        onClick={recording.onStop}
      >
        <StopIcon size={18} />
      </button>
    </div>
  );
}
