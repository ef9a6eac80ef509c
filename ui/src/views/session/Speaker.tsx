import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { CheckIcon, ChevronDownIcon } from '../../icons';
import { useDismissOutside, useExitDelay } from '../../hooks';
import { useTexts } from '../../stores/language';
import { EXIT_DELAY_MENU } from '../../transitions';
import { OTHERS, TONE_COLORS, speaker_display_name, speaker_initials, speaker_tone, type Tone } from './text';

export function Avatar({ name, tone, size = 22, unknownMark }: {
  name: string;
  tone: Tone;
  size?: number;
  unknownMark?: boolean;
}) {
  return (
    <span
      aria-hidden="true"
      className="inline-flex shrink-0 items-center justify-center rounded-full font-semibold"
      style={{
        width: size, height: size, fontSize: Math.round(size * 0.42),
        background: TONE_COLORS[tone].avatar, color: TONE_COLORS[tone].text,
      }}
    >
      {unknownMark && name === OTHERS ? '?' : speaker_initials(name)}
    </span>
  );
}

const MENU_WIDTH = 230;
const MENU_MAX_HEIGHT = 240;

/** Who spoke in a system-audio segment: a button that opens a list box of the speaker options. */
export function SpeakerPicker({ value, options, onChange }: {
  value: string;
  options: string[];
  onChange: (speaker: string) => void;
}) {
  const t = useTexts();
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const [open, setOpen] = useState<{ left: number; top?: number; bottom?: number } | null>(null);
  const [active, setActive] = useState(0);
  const shown = useExitDelay(open, EXIT_DELAY_MENU);
  const tone = speaker_tone(value, options);

  const openMenu = () => {
    const box = button.current!.getBoundingClientRect();
    const below = window.innerHeight - box.bottom >= MENU_MAX_HEIGHT + 4;
    setActive(Math.max(0, options.indexOf(value)));
    // Under the button when the whole list fits there, else ending just above it.
    setOpen(below ? { left: box.left, top: box.bottom + 4 } : { left: box.left, bottom: window.innerHeight - box.top + 4 });
  };
  const close = (refocus: boolean) => {
    setOpen(null);
    if (refocus) button.current?.focus();
  };
  const choose = (speaker: string) => {
    close(true);
    if (speaker !== value) onChange(speaker);
  };

  useLayoutEffect(() => {
    if (open) list.current?.focus();
  }, [open]);
  useDismissOutside(open !== null, [list, button], () => close(false));
  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  const name = speaker_display_name(value, t);
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open !== null}
        aria-label={t.session.speakerPicker.triggerLabel(name)}
        title={name}
        className="ol-icon inline-flex h-7 min-w-0 max-w-full items-center gap-1.5 rounded-full px-1.5 text-[13px] font-semibold"
        style={{ color: TONE_COLORS[tone].text }}
        onClick={() => (open ? close(false) : openMenu())}
        onKeyDown={(e) => {
          if (!open && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
            e.preventDefault();
            openMenu();
          }
        }}
      >
        <Avatar name={value} tone={tone} size={20} unknownMark />
        <span className="min-w-0 truncate">{name}</span>
        <ChevronDownIcon size={12} className="shrink-0" />
      </button>
      {shown.value && (
        <ul
          ref={list}
          role="listbox"
          tabIndex={-1}
          aria-label={t.session.speakerPicker.menuLabel}
          aria-activedescendant={`speaker-opt-${active}`}
          data-closing={shown.exiting ? '' : undefined}
          className="ol-menu fixed z-50 overflow-y-auto rounded-xl border border-line bg-sheet p-1 shadow-menu outline-none"
          style={{ left: shown.value.left, top: shown.value.top, bottom: shown.value.bottom, width: MENU_WIDTH, maxHeight: MENU_MAX_HEIGHT }}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              const step = e.key === 'ArrowDown' ? 1 : -1;
              setActive((i) => (i + step + options.length) % options.length);
            } else if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              choose(options[active]);
            } else if (e.key === 'Escape' || e.key === 'Tab') {
              e.preventDefault();
              e.stopPropagation();
              close(true);
            }
          }}
        >
          {options.map((option, i) => (
            <li
              key={option}
              id={`speaker-opt-${i}`}
              data-index={i}
              role="option"
              aria-selected={option === value}
              data-active={i === active ? '' : undefined}
              title={speaker_display_name(option, t)}
              className="ol-opt flex h-9 cursor-pointer items-center gap-2 rounded-lg px-2 text-sm text-ink"
              onPointerEnter={() => setActive(i)}
              onClick={() => choose(option)}
            >
              <Avatar name={option} tone={speaker_tone(option, options)} size={20} unknownMark />
              <span className="flex-1 truncate">{speaker_display_name(option, t)}</span>
              {option === value && <CheckIcon size={14} />}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
