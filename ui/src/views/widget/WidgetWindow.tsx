import { useEffect, useRef, useState } from 'react';
import { backend } from '../../backend';
import { formatClock } from '../../format';
import { switchedInterval, useElapsedSeconds } from '../../hooks';
import { StopIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_DIALOG, prefersReducedMotion } from '../../transitions';
import type { Monitor } from '../../bridge';
import { shellWindow } from '../../window';
import { topCentre } from './placement';

export const WIDGET_POLL_MS = 1500;
const WIDGET_OFFSET = 12;

const ignore = () => {};

/** The monitor under the centre of the main window, else the primary one. */
async function mainWindowMonitor(): Promise<Monitor | null> {
  try {
    const [position, size] = await Promise.all([shellWindow.outerPosition('main'), shellWindow.outerSize('main')]);
    const found = await shellWindow.monitorFromPoint(position.x + size.width / 2, position.y + size.height / 2);
    if (found) return found;
  } catch {
    // No main window to follow: the primary monitor serves.
  }
  return shellWindow.primaryMonitor();
}

/** Centres the widget at the top of the main window's monitor; any failure leaves it where it is. */
export async function placeWidget(): Promise<void> {
  try {
    const monitor = await mainWindowMonitor();
    if (!monitor) return;
    const size = await shellWindow.outerSize();
    const at = topCentre(monitor, size.width, WIDGET_OFFSET);
    await shellWindow.setPosition(at.x, at.y, 'physical');
  } catch {
    // Stays where it was.
  }
}

function openMainWindow(): void {
  shellWindow.show('main').catch(ignore);
  shellWindow.unminimize('main').catch(ignore);
  shellWindow.setFocus('main').catch(ignore);
}

export function WidgetWindow() {
  const t = useTexts();
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [mount, setMount] = useState(0);
  // The pill is in the page only while the window shows it: a hidden window keeps no pulsing dot.
  const [shown, setShown] = useState(false);
  const elapsed = useElapsedSeconds(startedAt);

  // The status poll runs while a recording goes on (or the status cannot be read): the pill follows
  // it. With nothing recording the window is hidden and the poll stops; a recording's start is
  // announced ("session:update" with the new meeting), which polls at once and starts it again.
  useEffect(() => {
    let alive = true;
    let lastRecording: boolean | undefined;
    let hideTimer: number | undefined;
    const follow = switchedInterval(() => void poll(), WIDGET_POLL_MS);
    const poll = async () => {
      let recording = false;
      let started: number | null = null;
      let read = true;
      try {
        const status = await backend.status();
        recording = status.state === 'recording';
        started = recording ? (status.session?.started_at ?? null) : null;
      } catch {
        // A failing status counts as no recording, and is asked again.
        read = false;
      }
      if (!alive) return;
      follow(recording || !read);
      setStartedAt(started);
      if (recording === lastRecording) return;
      lastRecording = recording;
      window.clearTimeout(hideTimer);
      if (recording) {
        await placeWidget();
        if (!alive) return;
        shellWindow.show().catch(ignore);
        setLeaving(false);
        setShown(true);
        setMount((n) => n + 1);
      } else {
        setLeaving(true);
        hideTimer = window.setTimeout(
          () => {
            if (!alive) return;
            setShown(false);
            shellWindow.hide().catch(ignore);
          },
          prefersReducedMotion() ? 0 : EXIT_DELAY_DIALOG,
        );
      }
    };
    const off = backend.onSessionUpdate(() => void poll());
    void poll();
    return () => {
      alive = false;
      follow(false);
      window.clearTimeout(hideTimer);
      off.then((unsubscribe) => unsubscribe(), ignore);
    };
  }, []);

  // A press starts watching: the first move drags the window, a release without a move opens the main window.
  const watching = useRef(false);
  useEffect(() => {
    const move = () => {
      if (!watching.current) return;
      watching.current = false;
      shellWindow.startDragging().catch(ignore);
    };
    const release = () => {
      if (!watching.current) return;
      watching.current = false;
      openMainWindow();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', release);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', release);
    };
  }, []);

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0 || (event.target as Element).closest('button')) return;
    watching.current = true;
  };

  if (!shown) return <div className="widget-wrap" />;
  return (
    <div className="widget-wrap">
      <div
        key={mount}
        className={`widget ${leaving ? 'widget-leave' : 'widget-in'}`}
        title={t.windows.widget.open}
        data-testid="widget"
        onPointerDown={onPointerDown}
      >
        <span className="widget-dot ol-rec" />
        <span className="widget-time">{formatClock(elapsed)}</span>
        <button
          type="button"
          className="widget-stop"
          title={t.windows.widget.stop}
          aria-label={t.windows.widget.stop}
          onClick={() => backend.stopRecording().catch(ignore)}
        >
          <StopIcon size={12} />
        </button>
      </div>
    </div>
  );
}
