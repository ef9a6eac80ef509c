import type { CSSProperties } from 'react';
import { backend } from '../../backend';
import { ExternalLinkIcon, Spinner, SwapIcon } from '../../icons';
import { serviceHost } from '../../service';
import { useTexts } from '../../stores/language';
import type { AccountHook } from './useAccount';

const at = (i: number, delay?: number): CSSProperties =>
  ({ ['--ol-i']: i, ...(delay !== undefined ? { ['--ol-delay']: `${delay}ms` } : {}) }) as CSSProperties;

function BenefitCheck({ index }: { index: number }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round"
      aria-hidden="true" className="shrink-0 text-accent-fg">
      <path pathLength={1} className="ol-draw" style={at(index, 760)} d="m5 12.5 4.5 4.5L19 7.5" />
    </svg>
  );
}

function WelcomePreview() {
  const t = useTexts();
  const p = t.welcome.preview;
  return (
    <div className="ol-land absolute left-10 top-12 w-[300px] rounded-2xl border border-line bg-sheet p-5 shadow-welcome"
      style={{ ['--ol-delay' as string]: '380ms', rotate: '-2deg' }}>
      <div className="font-mono text-[11px] uppercase tracking-wider text-accent-fg">{p.eyebrow}</div>
      <div className="mt-1 font-serif text-[24px] text-ink">{p.heading}</div>
      <div className="mt-3 text-[11px] font-semibold uppercase tracking-wider text-faint">{p.decisionsLabel}</div>
      <p className="m-0 mt-1 text-[13px] text-body">{p.decisionsText}</p>
      <div className="mt-3 text-[11px] font-semibold uppercase tracking-wider text-faint">{p.nextStepsLabel}</div>
      <div className="mt-1.5 flex items-center gap-2 text-[13px] text-body">
        <span className="h-4 w-4 shrink-0 rounded border border-line-strong" />
        <span className="flex-1">{p.task1}</span>
        <span className="rounded-full bg-brown-soft px-2 py-0.5 text-[11px] text-brown">{t.common.selfSpeaker}</span>
      </div>
      <div className="mt-1.5 flex items-center gap-2 text-[13px] text-muted">
        <span className="flex h-4 w-4 shrink-0 items-center justify-center rounded bg-accent text-on-accent">
          <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round">
            <path pathLength={1} className="ol-draw" style={at(0, 1250)} d="m5 12.5 4.5 4.5L19 7.5" />
          </svg>
        </span>
        <span className="flex-1 line-through">{p.task2}</span>
        <span className="rounded-full bg-accent-soft px-2 py-0.5 text-[11px] text-accent-strong">Selvina</span>
      </div>
    </div>
  );
}

/** The signed-out screen: sign in through the browser or create an account. */
export function WelcomeScreen({ account }: { account: AccountHook }) {
  const t = useTexts();
  const w = t.welcome;
  const line = (i: number) => ({ className: 'ol-enter', style: at(i, 120) });
  return (
    // The sheet scrolls as a whole: in a small window the halves wrap under each other and the
    // second one, or the end of the first, lies below the sheet's end.
    <div className="ol-enter flex min-h-0 flex-1 flex-wrap overflow-y-auto overflow-x-hidden rounded-2xl border border-line bg-sheet shadow-sheet"
      style={{ ['--ol-y' as string]: '14px' }} data-welcome="">
      <div className="flex flex-[1_1_480px] flex-col justify-center px-16 py-12">
        <div {...line(0)}>
          <span className="font-mono text-[13px] uppercase tracking-wider text-accent-fg">{w.eyebrow}</span>
        </div>
        <h1 {...line(1)} className="ol-enter m-0 mt-4 font-serif text-[54px] font-normal leading-[1.05] text-ink">
          {w.heading1}
          <br />
          {w.heading2}
        </h1>
        <p {...line(2)} className="ol-enter m-0 mt-5 max-w-[460px] text-[17px] text-muted">{w.body}</p>
        <div {...line(3)} className="ol-enter relative mt-8 flex items-center gap-4">
          <button
            type="button"
            aria-busy={account.signingIn}
            className="ol-press inline-flex h-[54px] shrink-0 items-center gap-3 whitespace-nowrap rounded-full bg-accent px-7 text-[16px] font-semibold text-on-accent hover:bg-accent-hover"
            style={{ boxShadow: '0 14px 30px -14px var(--color-accent-glow)' }}
            onClick={account.signIn}
          >
            {account.signingIn ? w.signingIn : w.signIn}
            <SwapIcon showFirst={account.signingIn} first={<Spinner size={18} />} second={<ExternalLinkIcon size={18} />} />
          </button>
          {/* Where the row is short the arrow narrows: the button keeps its one line, the note its words. */}
          <span aria-hidden="true" className="flex min-w-0 items-center gap-1 text-brown">
            <svg width="46" height="30" viewBox="0 0 46 30" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round"
              className="min-w-0">
              <path pathLength={1} className="ol-draw" style={at(0, 1500)} d="M44 22C32 27 16 24 6 12" />
              <path pathLength={1} className="ol-draw" style={at(0, 1850)} d="M5 20 5 11 14 10" />
            </svg>
            <span className="ol-write shrink-0 whitespace-nowrap pr-1 font-hand text-[26px] font-semibold" style={{ ...at(0, 900), rotate: '-4deg' }}>
              {w.handwriting}
            </span>
          </span>
        </div>
        <p {...line(4)} className="ol-enter m-0 mt-5 text-[14px] text-muted">
          {w.createAccount}{' '}
          <button type="button" className="font-semibold text-accent-fg underline-offset-2 hover:underline"
            onClick={() => backend.openSite('/signup').catch((error) => console.error('[account]', error))}>
            {w.createAccountLink}
          </button>
        </p>
        {account.error && (
          <p role="alert" className="m-0 mt-3 rounded-lg bg-recording-tint px-3.5 py-2.5 text-[13px] text-recording-dark">
            {account.error}
          </p>
        )}
        <div {...line(5)} className="ol-enter mt-8 flex max-w-[480px] items-start gap-3 rounded-[14px] border border-line-soft bg-panel p-4 text-[13px] text-muted">
          <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true" className="mt-px shrink-0">
            <circle cx="12" cy="12" r="9" />
            <path d="M3 12h18M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9c-2.5-2.7-3.8-5.7-3.8-9S9.5 5.7 12 3z" />
          </svg>
          <span>{w.browserNote(serviceHost())}</span>
        </div>
        <ul {...line(6)} className="ol-enter m-0 mt-6 flex list-none flex-wrap gap-4 p-0 text-[13px] text-body">
          {w.benefits.map((benefit, index) => (
            <li key={benefit} className="flex items-center gap-2">
              <BenefitCheck index={index} />
              {benefit}
            </li>
          ))}
        </ul>
      </div>
      <div aria-hidden="true" className="ol-fade relative m-2.5 min-h-[320px] flex-[1_1_420px] overflow-hidden rounded-xl bg-frame"
        style={{ ['--ol-delay' as string]: '120ms' }}>
        <img src="/orla.svg" alt="" width={600} height={600} className="ol-orla absolute max-w-none"
          style={{ right: -180, bottom: -200, ['--ol-delay' as string]: '250ms' }} />
        <WelcomePreview />
      </div>
    </div>
  );
}

