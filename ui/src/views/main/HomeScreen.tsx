import type { CSSProperties } from 'react';
import { MicIcon, Spinner } from '../../icons';
import { useTexts } from '../../stores/language';

const at = (i: number, extra: CSSProperties = {}): CSSProperties => ({ ['--ol-i' as string]: i, ['--ol-delay' as string]: '80ms', ...extra });

/**
 * Nothing open and nothing recording: record now, or wait for the Teams prompt. `whole` false
 * builds its record button only, where it lies in the whole screen's tree, so that the button
 * (and the focus on it) stays as the rest joins it: after a deletion the screen comes in over two
 * frames, the first of which also takes the meeting's page away.
 */
export function HomeScreen({ starting, onStart, whole = true }: { starting: boolean; onStart: () => void; whole?: boolean }) {
  const t = useTexts();
  const e = t.sidebar.emptyState;
  const side = 'clamp(0px, calc((100cqw - 580px) * 1.5), 600px)';
  return (
    <div className="relative h-full overflow-hidden" data-home="">
      {whole && <img
        src="/orla.svg"
        alt=""
        aria-hidden="true"
        className="ol-orla pointer-events-none absolute max-w-none"
        style={{ width: side, height: side, right: `calc(${side} / -3)`, bottom: `calc(${side} * -0.433)`, ['--ol-delay' as string]: '180ms' }}
      />}
      <div className="relative mx-auto flex h-full max-w-[980px] flex-col overflow-y-auto px-14"
        style={{ paddingTop: 'clamp(28px, 7cqh, 64px)', paddingBottom: 'clamp(24px, 5cqh, 48px)' }}>
        {whole && <span className="ol-enter font-mono text-[13px] uppercase tracking-wider text-accent-fg" style={at(0)}>{e.badge}</span>}
        {whole && <h1 className="ol-enter m-0 mt-4 max-w-[620px] font-serif text-[48px] font-normal leading-[1.08] text-ink short:text-[40px]" style={at(1)}>
          {e.heading}
        </h1>}
        {whole && <p className="ol-enter m-0 mt-4 max-w-[520px] text-[17px] text-muted" style={at(2)}>{e.body}</p>}
        <div className="ol-enter mt-7 flex flex-wrap items-center gap-4" style={at(3)}>
          <button
            type="button"
            data-home-record=""
            disabled={starting}
            aria-busy={starting}
            className="ol-press inline-flex min-h-[50px] items-center gap-2.5 rounded-full bg-accent px-6 text-[15px] font-semibold text-on-accent hover:bg-accent-hover disabled:opacity-70 short:min-h-[44px]"
            onClick={onStart}
          >
            {starting ? <Spinner size={18} /> : <MicIcon size={18} />}
            {e.recordNow}
          </button>
          {whole && <span className="text-[14px] text-muted">{e.orWait}</span>}
        </div>
        {whole && <ol className="m-0 mt-10 flex max-w-[560px] list-none flex-col gap-5 p-0">
          {e.steps.map((step, index) => (
            <li key={step.title} className="ol-enter flex gap-4" style={at(4 + index)}>
              <span className="font-mono text-[13px] text-accent-fg">{String(index + 1).padStart(2, '0')}</span>
              <span className="flex flex-col gap-0.5">
                <span className="flex items-baseline gap-3 font-semibold text-ink">
                  {step.title}
                  {index === e.steps.length - 1 && (
                    <span className="ol-write pr-1 font-hand text-[24px] font-normal text-brown"
                      style={{ rotate: '-4deg', ['--ol-delay' as string]: '900ms' }}>
                      {e.thatIsIt}
                    </span>
                  )}
                </span>
                <span className="text-[14px] text-muted">{step.body}</span>
              </span>
            </li>
          ))}
        </ol>}
      </div>
    </div>
  );
}
