import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { backend, errorText } from '../../backend';
import { PauseIcon, PlayIcon, Spinner } from '../../icons';
import { useTexts } from '../../stores/language';
import { useTheme } from '../../stores/theme';
import { prefersReducedMotion } from '../../transitions';
import type { Channel } from '../../types';
import { format_minutes_seconds } from './text';

/** The elements of one recording's channels, started, paused, sought and routed together. */
export class MediaGroup {
  private elements = new Map<string, HTMLAudioElement>();

  register(channel: string, element: HTMLAudioElement | null): void {
    if (element) this.elements.set(channel, element);
    else this.elements.delete(channel);
  }

  get(channel: string): HTMLAudioElement | undefined {
    return this.elements.get(channel);
  }

  async play(): Promise<void> {
    const all = [...this.elements.values()];
    try {
      await Promise.all(all.map((e) => e.play()));
    } catch (error) {
      this.pause();
      throw error;
    }
  }

  pause(): void {
    for (const e of this.elements.values()) e.pause();
  }

  async routeTo(sinkId: string): Promise<void> {
    const all = [...this.elements.values()];
    await Promise.all(all.filter((e) => typeof e.setSinkId === 'function' && e.sinkId !== sinkId).map((e) => e.setSinkId(sinkId)));
  }

  seek(t: number): void {
    for (const e of this.elements.values()) {
      try {
        e.currentTime = t;
      } catch {
        // An element without metadata yet refuses; it starts from 0 and is aligned at the next seek.
      }
    }
  }
}

const DEVICE_CODE = / \([0-9a-f]{4}:[0-9a-f]{4}\)$/i;

/** The sink id of the configured output device, or "" for the default output. */
export async function resolve_output_sink(): Promise<string> {
  if (typeof HTMLMediaElement === 'undefined' || !('setSinkId' in HTMLMediaElement.prototype)) return '';
  const name = await backend.audioOutputDevice();
  if (!name) return '';
  const outputs = async () => (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audiooutput');
  let devices = await outputs();
  if (devices.every((d) => d.label === '')) {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((track) => track.stop());
    } catch {
      // Without permission the labels stay hidden and the default output plays.
    }
    devices = await outputs();
  }
  return devices.find((d) => d.label.replace(DEVICE_CODE, '') === name)?.deviceId ?? '';
}

/** Growth of a bar at relative position p while the waveform sweeps in (progress 0 → 1). */
export function reveal_scale(progress: number, p: number): number {
  const t = Math.min(1, Math.max(0, progress * 1.6 - p * 0.6));
  return 1 - (1 - t) ** 3;
}

interface Track {
  url: string;
  peaks: number[];
  duration: number;
}

interface Colors {
  voce: string;
  outros: string;
  idle: string;
  played: string;
  playhead: string;
}

const REVEAL_DELAY = 320;
const REVEAL_LENGTH = 700;
const BINS = 1500;

// Tokens are light/dark pairs: a probe element resolves each one to the colour the canvas can use.
function readColors(from: Element): Colors {
  const probe = document.createElement('span');
  probe.style.display = 'none';
  from.appendChild(probe);
  const token = (name: string) => {
    probe.style.color = `var(${name})`;
    return getComputedStyle(probe).color;
  };
  const colors = {
    voce: token('--color-accent-fg'),
    outros: token('--color-line-strong'),
    idle: token('--color-hairline'),
    played: token('--color-accent-tint'),
    playhead: token('--color-accent-fg'),
  };
  probe.remove();
  return colors;
}

export function AudioPlayer({ id, channels, initialDuration = 0 }: {
  id: string;
  channels: Channel[];
  initialDuration?: number;
}) {
  const t = useTexts();
  const { theme } = useTheme();
  const group = useMemo(() => new MediaGroup(), []);
  const [tracks, setTracks] = useState<Partial<Record<Channel, Track>>>({});
  const [ready, setReady] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(initialDuration);
  const [reveal, setReveal] = useState(0);
  const [peaksById, setPeaks] = useState<Partial<Record<Channel, { peaks: number[]; duration: number }>>>({});
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const colors = useRef<Colors | null>(null);
  const channelKey = channels.join(',');
  const primary: Channel | undefined = channels.includes('voce') ? 'voce' : channels[0];

  // Loading: a new meeting, channel list or starting duration starts over.
  useEffect(() => {
    let live = true;
    setReady(false);
    setTracks({});
    setTime(0);
    setPlaying(false);
    setDuration(initialDuration);
    Promise.all(channels.map((channel) => backend.audioUrl(id, channel).then((url) => [channel, url] as const)))
      .then((urls) => {
        if (!live) return;
        setTracks(Object.fromEntries(urls.map(([channel, url]) => [channel, { url, peaks: [], duration: 0 }])));
      })
      .catch((error: unknown) => {
        if (live) console.warn('[player] falha ao carregar áudio:', errorText(error));
      })
      .finally(() => {
        if (live) setReady(true);
      });
    return () => {
      live = false;
      group.pause();
    };
  }, [id, channelKey, initialDuration]);

  // Peaks: only a new meeting or channel list asks again.
  useEffect(() => {
    let live = true;
    setPeaks({});
    for (const channel of channels) {
      backend.audioPeaks(id, channel, BINS).then(
        (answer) => {
          if (!live || !answer || !Array.isArray(answer.peaks)) return;
          const known = { peaks: answer.peaks, duration: Number(answer.duration) || 0 };
          setPeaks((old) => ({ ...old, [channel]: known }));
          if (known.duration > 0) setDuration((d) => Math.max(d, known.duration));
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [id, channelKey]);

  const shownTracks = useMemo(() => {
    const out: Partial<Record<Channel, Track>> = {};
    for (const [channel, track] of Object.entries(tracks) as [Channel, Track][]) {
      const peaks = peaksById[channel];
      out[channel] = peaks ? { ...track, peaks: peaks.peaks, duration: peaks.duration } : track;
    }
    return out;
  }, [tracks, peaksById]);
  const hasPeaks = Object.values(shownTracks).some((track) => track && track.peaks.length > 0);

  // The reveal sweeps the bars in once the first peaks of this meeting are known.
  useEffect(() => {
    if (!hasPeaks) {
      setReveal(0);
      return;
    }
    if (prefersReducedMotion()) {
      setReveal(1);
      return;
    }
    let frame = 0;
    const start = performance.now() + REVEAL_DELAY;
    const step = (now: number) => {
      const progress = Math.min(1, Math.max(0, (now - start) / REVEAL_LENGTH));
      setReveal(progress);
      if (progress < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [hasPeaks]);

  useEffect(() => {
    colors.current = null;
  }, [theme]);

  const draw = useCallback(() => {
    const c = canvas.current;
    if (!c) return;
    const width = c.clientWidth;
    const height = c.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    c.width = Math.floor(width * ratio);
    c.height = Math.floor(height * ratio);
    const g = c.getContext('2d');
    if (!g || c.width === 0 || c.height === 0) return;
    colors.current ??= readColors(c.parentElement ?? document.body);
    const k = colors.current;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const withPeaks = (['voce', 'outros'] as Channel[]).filter((ch) => (shownTracks[ch]?.peaks.length ?? 0) > 0);
    const bars = (peaks: number[], color: string, place: (value: number) => [number, number]) => {
      g.fillStyle = color;
      const n = peaks.length;
      const w = Math.max(1, width / n - 1);
      peaks.forEach((peak, i) => {
        const value = Math.min(1, peak) * reveal_scale(reveal, i / n);
        const [y, h] = place(value);
        g.fillRect((i * width) / n, y, w, h);
      });
    };
    const mid = height / 2;
    if (withPeaks.length === 1) {
      const ch = withPeaks[0];
      bars(shownTracks[ch]!.peaks, ch === 'voce' ? k.voce : k.outros, (v) => {
        const h = Math.max(1, v * (height - 4));
        return [mid - h / 2, h];
      });
    } else if (withPeaks.length === 2) {
      bars(shownTracks.voce!.peaks, k.voce, (v) => {
        const h = Math.max(1, v * (mid - 2));
        return [mid - h, h];
      });
      bars(shownTracks.outros!.peaks, k.outros, (v) => [mid, Math.max(1, v * (mid - 2))]);
    } else {
      g.fillStyle = k.idle;
      g.fillRect(0, Math.floor(mid), width, 1);
    }
    if (duration > 0) {
      const element = primary ? group.get(primary) : undefined;
      const position = playing && element ? element.currentTime : time;
      const x = Math.min(width, Math.max(0, (position / duration) * width));
      g.fillStyle = k.played;
      g.fillRect(0, 0, x, height);
      g.fillStyle = k.playhead;
      g.fillRect(x, 0, 1, height);
    }
  }, [shownTracks, reveal, duration, time, playing, primary, group, theme]);

  useLayoutEffect(draw, [draw]);
  useEffect(() => {
    const target = box.current;
    if (!target || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => draw());
    observer.observe(target);
    return () => observer.disconnect();
  }, [draw]);
  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function loop() {
      draw();
      frame = requestAnimationFrame(loop);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, draw]);

  const toggle = async () => {
    if (playing) {
      group.pause();
      setPlaying(false);
      return;
    }
    group.seek(time);
    setPlaying(true);
    try {
      await group.routeTo(await resolve_output_sink());
    } catch (error) {
      console.warn('[player] saída de áudio escolhida indisponível:', errorText(error));
    }
    try {
      await group.play();
    } catch {
      setPlaying(false);
    }
  };

  const seek = (clientX: number) => {
    const c = canvas.current;
    if (!c || duration <= 0) return;
    const rect = c.getBoundingClientRect();
    if (rect.width <= 0) return;
    const next = Math.min(duration, Math.max(0, ((clientX - rect.left) / rect.width) * duration));
    setTime(next);
    group.seek(next);
  };

  if (channels.length === 0) return null;
  const label = playing ? t.session.player.pause : t.session.player.play;
  return (
    <div
      className="ol-enter pointer-events-auto flex h-14 w-[600px] max-w-[calc(100%-40px)] items-center gap-3 rounded-full border border-line bg-sheet pl-2 pr-5 shadow-player"
      style={{ animationDelay: '260ms' }}
      data-testid="audio-player"
    >
      {(Object.entries(shownTracks) as [Channel, Track][]).map(([channel, track]) => (
        <audio
          key={`${channel}:${track.url}`}
          src={track.url}
          preload="metadata"
          data-channel={channel}
          ref={(element) => {
            group.register(channel, element);
          }}
          onLoadedMetadata={channel === primary ? (e) => {
            const d = e.currentTarget.duration;
            if (Number.isFinite(d) && d > 0) setDuration((old) => Math.max(old, d));
          } : undefined}
          onTimeUpdate={channel === primary ? (e) => setTime(e.currentTarget.currentTime) : undefined}
          onEnded={channel === primary ? () => {
            setPlaying(false);
            setTime(0);
            group.seek(0);
          } : undefined}
        />
      ))}
      <button
        type="button"
        aria-label={label}
        title={label}
        disabled={!ready}
        onClick={() => void toggle()}
        className="ol-press flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-accent text-on-accent disabled:opacity-60"
      >
        {!ready ? <Spinner size={16} /> : playing ? <PauseIcon size={16} /> : <PlayIcon size={15} />}
      </button>
      <div ref={box} className="h-7 min-w-0 flex-1">
        <canvas
          ref={canvas}
          className="block h-7 w-full cursor-pointer"
          data-testid="waveform"
          onClick={(e) => seek(e.clientX)}
        />
      </div>
      <span className="shrink-0 font-mono text-xs tabular-nums text-muted" data-testid="player-time">
        {format_minutes_seconds(time)} / {format_minutes_seconds(duration)}
      </span>
    </div>
  );
}
