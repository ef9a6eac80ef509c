import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { useDismissOutside, useExitDelay } from '../../hooks';
import { CheckIcon, ChevronDownIcon, MicIcon, SpeakerIcon } from '../../icons';
import { EXIT_DELAY_MENU } from '../../transitions';
import type { DeviceChoice } from './devices';

const LIST_MAX = 320;
const LIST_GAP = 6;

interface Placement {
  left: number;
  width: number;
  top?: number;
  bottom?: number;
}

/** Below the button when 326 px remain under it, else ending 6 px above it. */
function placeList(button: DOMRect): Placement {
  const below = window.innerHeight - button.bottom;
  return below >= LIST_MAX + LIST_GAP
    ? { left: button.left, width: button.width, top: button.bottom + LIST_GAP }
    : { left: button.left, width: button.width, bottom: window.innerHeight - button.top + LIST_GAP };
}

export function DeviceSelect({ icon, label, choices, selected, onChange }: {
  icon: 'mic' | 'speaker';
  label: string;
  choices: DeviceChoice[];
  selected: DeviceChoice;
  onChange: (value: string | null) => void;
}) {
  const [open, setOpen] = useState<Placement | null>(null);
  const [active, setActive] = useState(0);
  const shown = useExitDelay(open, EXIT_DELAY_MENU);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const id = useId();
  const Icon = icon === 'mic' ? MicIcon : SpeakerIcon;
  const selectedIndex = Math.max(0, choices.indexOf(selected));

  const openList = () => {
    if (!button.current) return;
    setActive(selectedIndex);
    setOpen(placeList(button.current.getBoundingClientRect()));
  };
  const close = () => {
    setOpen(null);
    button.current?.focus();
  };
  const choose = (index: number) => {
    close();
    const value = choices[index]?.value ?? null;
    if (value !== selected.value) onChange(value);
  };

  useLayoutEffect(() => {
    if (open) list.current?.focus();
  }, [open !== null]);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [active, open]);

  useDismissOutside(open !== null, [list, button], () => setOpen(null));

  const onListKey = (event: React.KeyboardEvent) => {
    const n = choices.length;
    if (event.key === 'ArrowDown') setActive((i) => (i + 1) % n);
    else if (event.key === 'ArrowUp') setActive((i) => (i - 1 + n) % n);
    else if (event.key === 'Enter' || event.key === ' ') choose(active);
    else if (event.key === 'Escape' || event.key === 'Tab') close();
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open !== null}
        aria-label={label}
        // The chosen device may be cut: whole under the pointer, and as the button's description.
        title={selected.detail ? `${selected.title} · ${selected.detail}` : selected.title}
        className="ol-field flex w-full items-center gap-3 rounded-xl border border-line bg-sheet px-3 py-2.5 text-left text-[14px] text-ink hover:bg-hover"
        onClick={() => (open ? close() : openList())}
        onKeyDown={(event) => {
          if (!open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
            event.preventDefault();
            openList();
          }
        }}
      >
        <Icon size={16} className="shrink-0 text-muted" />
        <span className="min-w-0 flex-1 truncate" data-testid="device-selected">
          {selected.title}
          {selected.detail && <span className="text-muted"> · {selected.detail}</span>}
        </span>
        <ChevronDownIcon size={16} className="shrink-0 text-muted transition-transform" style={{ transform: open ? 'rotate(180deg)' : undefined }} />
      </button>
      {shown.value && (
        <ul
          ref={list}
          id={id}
          role="listbox"
          tabIndex={-1}
          aria-label={label}
          aria-activedescendant={`${id}-${active}`}
          data-closing={shown.exiting ? '' : undefined}
          className="ol-menu fixed z-50 m-0 list-none overflow-auto rounded-xl border border-line bg-raised p-1 shadow-menu outline-none"
          style={{ ...shown.value, maxHeight: LIST_MAX }}
          onKeyDown={onListKey}
        >
          {choices.map((choice, index) => (
            <li
              key={`${choice.value ?? ''}-${index}`}
              id={`${id}-${index}`}
              data-index={index}
              role="option"
              aria-selected={choice === selected}
              data-active={index === active ? '' : undefined}
              title={choice.detail ? `${choice.title}\n${choice.detail}` : choice.title}
              className={`ol-opt flex cursor-pointer items-center gap-3 rounded-lg px-3 py-2 ${index === 0 ? 'mb-1 border-b border-line-soft' : ''}`}
              onPointerEnter={() => setActive(index)}
              onClick={() => choose(index)}
            >
              <span className="min-w-0 flex-1">
                <span className="block truncate text-[14px] text-ink">{choice.title}</span>
                {choice.detail && <span className="block truncate text-[12px] text-muted">{choice.detail}</span>}
              </span>
              {choice.badge && (
                <span className="rounded-full bg-accent-soft px-2 py-0.5 text-[11px] text-accent-fg">{choice.badge}</span>
              )}
              {choice === selected && <CheckIcon size={16} className="text-accent-fg" />}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
