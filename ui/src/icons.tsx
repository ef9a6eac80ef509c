import type { ReactNode, SVGProps } from 'react';

// Inline icons on a 24 × 24 grid: stroked in the current text colour, round caps and joins, hidden
// from assistive technology. Callers may change size and stroke width.

export type IconProps = Omit<SVGProps<SVGSVGElement>, 'children'> & { size?: number };

function icon(paths: ReactNode, defaults: { strokeWidth?: number; size?: number } = {}) {
  return function Icon({ size = defaults.size ?? 18, strokeWidth = defaults.strokeWidth ?? 1.8, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        {...rest}
      >
        {paths}
      </svg>
    );
  };
}

export const MicIcon = icon(<>
  <rect x="9" y="3" width="6" height="11" rx="3" />
  <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
</>);
export const SpeakerIcon = icon(<>
  <path d="M4 9v6h4l5 4V5L8 9H4z" />
  <path d="M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12" />
</>);
export const StopIcon = icon(<rect x="6" y="6" width="12" height="12" rx="2.5" fill="#E2553A" stroke="none" />);
export const PlusIcon = icon(<path d="M12 5v14M5 12h14" />, { strokeWidth: 2 });
export const SearchIcon = icon(<>
  <circle cx="11" cy="11" r="6.5" />
  <path d="m16 16 4 4" />
</>);
export const FolderIcon = icon(<path d="M3.5 7.5A1.5 1.5 0 0 1 5 6h4l2 2h8a1.5 1.5 0 0 1 1.5 1.5v8A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5z" />);
export const ListIcon = icon(<path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01" />);
export const TextLinesIcon = icon(<path d="M4 6h16M4 10h16M4 14h10M4 18h13" />);
export const SidebarIcon = icon(<>
  <rect x="3" y="4" width="18" height="16" rx="2.5" />
  <path d="M9 4v16" />
</>);
export const CopyIcon = icon(<>
  <rect x="8" y="8" width="12" height="12" rx="2" />
  <path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2" />
</>);
export const ShareIcon = icon(<path d="M12 3v12M7.5 7.5 12 3l4.5 4.5M5 13v5a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-5" />);
export const GearIcon = icon(<>
  <circle cx="12" cy="12" r="3" />
  <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
</>);
export const TrashIcon = icon(<path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" />);
export const CheckIcon = icon(<path d="m5 12.5 4.5 4.5L19 7.5" />, { strokeWidth: 2.2 });
export const CheckCircleIcon = icon(<>
  <circle cx="12" cy="12" r="9" />
  <path d="m8 12.5 2.8 2.8L16 10" />
</>);
export const SortIcon = icon(<path d="M8 4v16m0 0-3.5-3.5M8 20l3.5-3.5M16 20V4m0 0-3.5 3.5M16 4l3.5 3.5" />);
export const ChevronDownIcon = icon(<path d="m6 9 6 6 6-6" />, { strokeWidth: 2 });
export const WarningIcon = icon(<path d="M12 3.5 2.5 20h19L12 3.5zM12 10v4.5M12 17.5h.01" />);
export const PlayIcon = icon(<path d="M7 4.5v15l13-7.5-13-7.5z" fill="currentColor" />);
export const PauseIcon = icon(<>
  <rect x="6" y="4.5" width="4" height="15" rx="1" fill="currentColor" />
  <rect x="14" y="4.5" width="4" height="15" rx="1" fill="currentColor" />
</>);
export const SparkleIcon = icon(<path d="M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9zM19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z" />);
export const PencilIcon = icon(<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16v4zM13.5 6.5l4 4" />);
export const SoundBarsIcon = icon(<path d="M5 10v4M9 6v12M13 8v8M17 4v16M21 10v4" />);
export const CalendarIcon = icon(<>
  <rect x="3.5" y="5" width="17" height="15.5" rx="2.5" />
  <path d="M3.5 10h17M8 3v4M16 3v4" />
</>);
export const SmallCloseIcon = icon(<path d="m7 7 10 10M17 7 7 17" />, { size: 12, strokeWidth: 2.4 });
export const MinusIcon = icon(<path d="M5 12h14" />);
export const SquareIcon = icon(<rect x="5.5" y="5.5" width="13" height="13" rx="1" />);
export const RestoreIcon = icon(<>
  <rect x="5" y="8" width="11" height="11" rx="1" />
  <path d="M8 8V5.5A.5.5 0 0 1 8.5 5h10a.5.5 0 0 1 .5.5v10a.5.5 0 0 1-.5.5H16" />
</>);
export const CloseIcon = icon(<path d="m6 6 12 12M18 6 6 18" />);
export const RefreshIcon = icon(<path d="M20 11a8 8 0 0 0-14.3-4.6L4 8M4 4v4h4M4 13a8 8 0 0 0 14.3 4.6L20 16M20 20v-4h-4" />);
export const ExternalLinkIcon = icon(<path d="M14 4h6v6M20 4l-9 9M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4" />);
export const BackIcon = icon(<path d="M19 12H5m0 0 6-6m-6 6 6 6" />);
export const ClockIcon = icon(<>
  <circle cx="12" cy="12" r="8.5" />
  <path d="M12 7.5V12l3 2" />
</>);
export const PeopleIcon = icon(<>
  <circle cx="9" cy="8" r="3.5" />
  <path d="M2.5 20a6.5 6.5 0 0 1 13 0M16 4.6a3.5 3.5 0 0 1 0 6.8M18 14a6.5 6.5 0 0 1 3.5 6" />
</>);

// Starts a spinner's turn at the document timeline's origin, so that every spinner on the page
// steps at the same moments. The web engine then paints one frame for the steps of all of them
// rather than a frame for each: in software rendering a frame costs a few milliseconds however
// little changes, and a meeting being processed shows two or three spinners at once. A spinner
// held still (one a swap hides) is left as it is: setting its start would set it turning.
function onTheBeat(element: Element | null): void {
  if (!element) return;
  for (const animation of element.getAnimations()) {
    if (animation.playState !== 'paused') animation.startTime = 0;
  }
}

/** An open arc turning once a second. */
export function Spinner({ size = 18, strokeWidth = 2, className, ...rest }: IconProps) {
  return (
    <svg
      ref={onTheBeat}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      aria-hidden="true"
      focusable="false"
      className={['ol-arc-spin', className].filter(Boolean).join(' ')}
      {...rest}
    >
      <path d="M21 12a9 9 0 1 1-9-9" />
    </svg>
  );
}

/** A 12 px ring with a quarter arc, turned by the ol-spin animation. */
export function RingSpinner({ className }: { className?: string }) {
  return (
    <span
      ref={onTheBeat}
      aria-hidden="true"
      className={['ol-spin inline-block rounded-full', className].filter(Boolean).join(' ')}
      style={{
        width: 12,
        height: 12,
        border: '2px solid var(--color-accent-line)',
        borderTopColor: 'var(--color-accent-fg)',
      }}
    />
  );
}

/** The round logo on a 200-unit grid centred on its middle. */
export function LogoMark({ size = 18, className }: { size?: number; className?: string }) {
  const seeds = Array.from({ length: 8 }, (_, i) => i * 45);
  return (
    <svg width={size} height={size} viewBox="-100 -100 200 200" aria-hidden="true" focusable="false" className={className}>
      <circle r="98" fill="#7A5638" />
      <circle r="86" fill="#93BF38" />
      <circle r="70" fill="#A5CD49" />
      <ellipse rx="26" ry="30" fill="#F4F1DA" />
      {seeds.map((angle) => (
        <ellipse key={angle} cx="0" cy="-50" rx="7" ry="13" fill="#2A2118" transform={`rotate(${angle})`} />
      ))}
    </svg>
  );
}

/** Two stacked children of which one shows; they cross-fade when the choice flips. */
export function SwapIcon({ showFirst, first, second, className }: {
  showFirst: boolean;
  first: ReactNode;
  second: ReactNode;
  className?: string;
}) {
  return (
    <span className={['ol-swap', className].filter(Boolean).join(' ')}>
      <span data-shown={showFirst ? '' : undefined}>{first}</span>
      <span data-shown={showFirst ? undefined : ''}>{second}</span>
    </span>
  );
}
