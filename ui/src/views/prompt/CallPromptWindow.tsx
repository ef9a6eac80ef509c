import { useCallback, useEffect, useRef, useState } from 'react';
import { backend, errorText } from '../../backend';
import { switchedInterval } from '../../hooks';
import { ClockIcon, LogoMark, SmallCloseIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_DIALOG, prefersReducedMotion } from '../../transitions';
import { shellWindow } from '../../window';
import { topRight } from '../widget/placement';
import { callActive, countdownPercent, formatCountdown, promptMode, type PromptMode } from './countdown';

export const PROMPT_POLL_MS = 1000;
const PROMPT_OFFSET = 16;

const ignore = () => {};

/** The top-right corner of the monitor the prompt is on, origin included; failures leave it where it is. */
async function placePrompt(): Promise<void> {
  try {
    const monitor = await shellWindow.currentMonitor();
    if (!monitor) return;
    const size = await shellWindow.outerSize();
    const at = topRight(monitor, size.width, PROMPT_OFFSET);
    await shellWindow.setPosition(at.x, at.y, 'physical');
  } catch {
    // Stays where it was.
  }
}

export function CallPromptWindow() {
  const t = useTexts();
  const [card, setCard] = useState<PromptMode | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [startError, setStartError] = useState<string | null>(null);
  const applied = useRef<PromptMode | null>(null);
  const dismissed = useRef(false);
  const alive = useRef(true);

  const apply = useCallback((mode: PromptMode | null) => {
    if (mode === applied.current) return;
    const wasShown = applied.current !== null;
    applied.current = mode;
    if (mode === null) {
      setLeaving(true);
      window.setTimeout(
        () => {
          // A newer mode took over during the exit: the window stays and shows it.
          if (!alive.current || applied.current !== null) return;
          setLeaving(false);
          setCard(null);
          if (wasShown) shellWindow.hide().catch(ignore);
        },
        prefersReducedMotion() ? 0 : EXIT_DELAY_DIALOG,
      );
      return;
    }
    setLeaving(false);
    setCard(mode);
    if (!wasShown) shellWindow.show().catch(ignore);
  }, []);

  // The status poll runs while it can show something: a call, a recording (its silence and call-end
  // countdowns), the card up, or a status that could not be read. Otherwise it waits for a call or a
  // recording's start to be announced, which polls at once and starts it again.
  useEffect(() => {
    alive.current = true;
    void placePrompt();
    const follow = switchedInterval(() => void poll(), PROMPT_POLL_MS);
    const poll = async () => {
      let status;
      try {
        status = await backend.status();
      } catch {
        if (alive.current) follow(true);
        return;
      }
      if (!alive.current) return;
      if (!callActive(status)) {
        dismissed.current = false;
        setStartError(null);
      }
      const next = status.call_end_stop_in ?? status.silence_stop_in ?? null;
      if (next !== null) setCountdown(next);
      apply(promptMode(status, dismissed.current));
      follow(callActive(status) || status.state === 'recording' || applied.current !== null);
    };
    const offs = [backend.onCallChanged(() => void poll()), backend.onSessionUpdate(() => void poll())];
    void poll();
    return () => {
      alive.current = false;
      follow(false);
      for (const off of offs) off.then((unsubscribe) => unsubscribe(), ignore);
    };
  }, [apply]);

  const record = () => {
    dismissed.current = true;
    setStartError(null);
    apply(null);
    backend.startRecording().catch((error: unknown) => {
      // The call is still unanswered: let the prompt come back at the next poll, with the reason.
      dismissed.current = false;
      if (alive.current) setStartError(t.app.recording.startError(errorText(error)));
    });
  };
  const dismiss = () => {
    dismissed.current = true;
    setStartError(null);
    apply(null);
  };
  const keep = () => {
    backend.keepRecording().catch(ignore);
    apply(null);
  };
  const stop = () => {
    backend.stopRecording().catch(ignore);
    apply(null);
  };

  return (
    <div
      className={`flex h-full items-start justify-end px-6 pb-11 pt-2 ${leaving ? 'call-prompt-leave' : ''}`}
      data-testid="call-prompt"
      data-mode={card ?? undefined}
    >
      {card === 'call' && (
        <CallPromptCard texts={t} error={startError} onRecord={record} onDismiss={dismiss} />
      )}
      {(card === 'callEnd' || card === 'silence') && (
        <AutoStopCard texts={t} mode={card} countdown={countdown} onKeep={keep} onStop={stop} />
      )}
    </div>
  );
}

type Texts = ReturnType<typeof useTexts>;

const cardClass = 'call-prompt relative w-[320px] rounded-[18px] border border-line bg-sheet p-4 text-ink shadow-float';

function CallPromptCard({ texts, error, onRecord, onDismiss }: {
  texts: Texts;
  error: string | null;
  onRecord: () => void;
  onDismiss: () => void;
}) {
  const t = texts.windows.callPrompt;
  return (
    <div role="dialog" aria-labelledby="call-prompt-title" aria-describedby="call-prompt-body" className={cardClass}>
      <button
        type="button"
        className="ol-icon absolute right-2 top-2 flex h-7 w-7 items-center justify-center rounded-full"
        aria-label={t.close}
        title={t.close}
        onClick={onDismiss}
      >
        <SmallCloseIcon />
      </button>
      <div className="flex items-start gap-3 pr-6">
        <LogoMark size={28} />
        <div className="min-w-0">
          <h2 id="call-prompt-title" className="m-0 text-[15px] font-semibold">{t.title}</h2>
          <p id="call-prompt-body" className="m-0 mt-0.5 text-[13px] text-muted">{t.body}</p>
        </div>
      </div>
      {error && (
        <p role="alert" className="m-0 mt-3 rounded-lg bg-recording-tint px-3 py-2 text-[12px] text-recording-dark">
          {error}
        </p>
      )}
      <div className="mt-4 flex items-center gap-2">
        <button
          type="button"
          className="ol-press inline-flex min-h-9 items-center gap-2 rounded-full bg-accent px-4 text-[14px] font-semibold text-on-accent"
          onClick={onRecord}
        >
          <span className="h-2 w-2 rounded-full" style={{ background: '#F6B2A0' }} />
          {t.record}
        </button>
        <button type="button" className="ol-press min-h-9 rounded-full px-4 text-[14px] text-body hover:bg-hover" onClick={onDismiss}>
          {t.dismiss}
        </button>
      </div>
    </div>
  );
}

function AutoStopCard({ texts, mode, countdown, onKeep, onStop }: {
  texts: Texts;
  mode: 'callEnd' | 'silence';
  countdown: number;
  onKeep: () => void;
  onStop: () => void;
}) {
  const t = texts.windows;
  const words = mode === 'callEnd' ? t.callEnd : t.silence;
  return (
    <div role="alertdialog" aria-labelledby="auto-stop-title" className={`${cardClass} h-[150px]`}>
      <div className="flex items-start gap-3">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-frame text-brown">
          <ClockIcon size={16} />
        </span>
        <div className="min-w-0">
          <h2 id="auto-stop-title" className="m-0 text-[15px] font-semibold">{words.title}</h2>
          <p className="m-0 mt-0.5 text-[13px] text-muted" data-testid="auto-stop-line">
            {words.reason} {t.autoStop.stopsIn}{' '}
            <span className="font-mono text-recording-dark">{formatCountdown(countdown)}</span>.
          </p>
        </div>
      </div>
      <div className="mt-3 h-1 overflow-hidden rounded-full bg-track">
        <div
          data-testid="auto-stop-bar"
          className="h-full bg-recording"
          style={{ width: `${countdownPercent(countdown, mode)}%`, transition: 'width 1000ms linear' }}
        />
      </div>
      <div className="mt-3 flex items-center gap-2">
        <button
          type="button"
          className="ol-press inline-flex min-h-9 items-center rounded-full bg-accent px-4 text-[14px] font-semibold text-on-accent"
          onClick={onKeep}
        >
          {t.autoStop.keep}
        </button>
        <button type="button" className="ol-press min-h-9 rounded-full px-4 text-[14px] text-body hover:bg-hover" onClick={onStop}>
          {t.autoStop.stop}
        </button>
      </div>
    </div>
  );
}
