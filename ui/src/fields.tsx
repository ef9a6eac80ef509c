import { useEffect, useLayoutEffect, useRef, type RefObject, type TextareaHTMLAttributes } from 'react';

/** Whether the engine sizes a text field to its content by itself (`field-sizing: content`). */
export function engineSizesFields(): boolean {
  try {
    return typeof CSS !== 'undefined' && CSS.supports('field-sizing', 'content');
  } catch {
    return false;
  }
}

// The height that shows every line of the field, read with the field at its smallest. The box
// that holds it keeps its height while the field is shrunk to measure: were the page to shorten
// for that moment, the list around it could lose its scroll bar and its scroll position, and the
// field, wider without the bar, would be measured for fewer lines than it shows.
function fitToContent(field: HTMLTextAreaElement): void {
  const holder = field.parentElement;
  const held = holder?.style.minHeight ?? '';
  if (holder) holder.style.minHeight = `${holder.offsetHeight}px`;
  field.style.height = 'auto';
  const borders = field.offsetHeight - field.clientHeight;
  field.style.height = `${field.scrollHeight + borders}px`;
  if (holder) holder.style.minHeight = held;
}

/**
 * Where a place in `before` is in `after`, another writer having changed the text around it: the
 * text both share at their start and at their end is the same text, and a place in what was
 * replaced goes to the end of what replaced it. At a pure insertion the place stays before it,
 * but at the very start, where it stays with the user's text after it.
 */
export function mapPlace(before: string, after: string, at: number): number {
  const most = Math.min(before.length, after.length);
  let head = 0;
  while (head < most && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < most - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  const delta = after.length - before.length;
  if (at === 0 && head === 0 && tail === before.length && before.length > 0) return delta;
  if (at <= head) return at;
  if (at >= before.length - tail) return at + delta;
  return after.length - tail;
}

type Kept = { value: string; start: number; end: number; direction: 'forward' | 'backward' | 'none' };

/**
 * Keeps the caret and the selection of a focused field where the user left them when its text is
 * changed by something other than the user's typing (another writer's change taken into it): the
 * engine would put the caret at the end. The field's text and selection are noted as the user
 * types, moves and selects.
 */
export function useKeptSelection(ref: RefObject<HTMLTextAreaElement | HTMLInputElement | null>, value: unknown) {
  const kept = useRef<Kept | null>(null);
  useEffect(() => {
    const field = ref.current;
    if (!field) return undefined;
    const note = () => {
      kept.current = {
        value: field.value, start: field.selectionStart ?? 0, end: field.selectionEnd ?? 0,
        direction: field.selectionDirection ?? 'none',
      };
    };
    const onSelection = () => {
      if (document.activeElement === field) note();
    };
    const events = ['input', 'keyup', 'mouseup', 'select', 'focus'] as const;
    for (const name of events) field.addEventListener(name, note);
    document.addEventListener('selectionchange', onSelection);
    return () => {
      for (const name of events) field.removeEventListener(name, note);
      document.removeEventListener('selectionchange', onSelection);
    };
  }, [ref]);
  useLayoutEffect(() => {
    const field = ref.current;
    const seen = kept.current;
    if (!field || typeof value !== 'string') return;
    if (seen && seen.value !== value && document.activeElement === field && field.value === value) {
      const start = mapPlace(seen.value, value, seen.start);
      const end = seen.end === seen.start ? start : mapPlace(seen.value, value, seen.end);
      field.setSelectionRange(start, Math.max(start, end), seen.direction);
      kept.current = { value, start, end: Math.max(start, end), direction: seen.direction };
    } else if (seen) {
      kept.current = { ...seen, value: field.value };
    }
  }, [ref, value]);
}

type GrowingTextareaProps = TextareaHTMLAttributes<HTMLTextAreaElement> & {
  fieldRef?: RefObject<HTMLTextAreaElement | null>;
};

/**
 * A text field as tall as its text. Where the engine cannot size it by itself (WebKitGTK has no
 * `field-sizing: content`) its height is set again whenever its text or its classes (its font)
 * change, its width changes, or the page's fonts finish loading: each of these moves its line
 * breaks.
 */
export function GrowingTextarea({ fieldRef, ...props }: GrowingTextareaProps) {
  const own = useRef<HTMLTextAreaElement>(null);
  const ref = fieldRef ?? own;
  const native = engineSizesFields();

  useLayoutEffect(() => {
    if (!native && ref.current) fitToContent(ref.current);
  }, [native, ref, props.value, props.className]);
  useKeptSelection(ref, props.value);

  useEffect(() => {
    const field = ref.current;
    if (native || !field) return;
    let width = field.clientWidth;
    const observer = new ResizeObserver(() => {
      if (field.clientWidth === width) return;
      width = field.clientWidth;
      fitToContent(field);
    });
    observer.observe(field);
    const refit = () => fitToContent(field);
    let alive = true;
    document.fonts?.ready.then(() => alive && refit(), () => {});
    document.fonts?.addEventListener('loadingdone', refit);
    return () => {
      alive = false;
      observer.disconnect();
      document.fonts?.removeEventListener('loadingdone', refit);
    };
  }, [native, ref]);

  return <textarea ref={ref} {...props} />;
}

export type ChoicePick = 'both' | 'mine' | 'other';

/**
 * Another writer's version that could not be joined with the user's, shown beside the user's
 * until the user keeps both (where both can be kept), keeps their own, or takes the other.
 * `marker` names the panel and its version for the page's tests and styles (data-{marker}-conflict,
 * data-{marker}-other).
 */
export function ChoicePanel({ title, otherLabel, other, labels, both = true, marker, onChoose }: {
  title: string;
  otherLabel: string;
  other: string;
  labels: { keepBoth: string; keepMine: string; useOther: string };
  both?: boolean;
  marker: string;
  onChoose: (pick: ChoicePick) => void;
}) {
  const button = 'ol-press h-8 rounded-full px-3.5 text-[13px] font-semibold';
  const quiet = `${button} border border-line text-body`;
  const first = `${button} bg-inverse text-on-inverse`;
  return (
    <div role="alert" {...{ [`data-${marker}-conflict`]: '' }} className="flex flex-col gap-2 rounded-xl border border-line bg-fill p-3 text-[13px] text-body">
      <p className="m-0 font-semibold text-ink">{title}</p>
      <span className="text-muted">{otherLabel}</span>
      <pre className="m-0 max-h-40 overflow-auto whitespace-pre-wrap rounded-lg bg-sheet p-2 font-sans text-[13px]" {...{ [`data-${marker}-other`]: '' }}>{other}</pre>
      <div className="flex flex-wrap gap-2">
        {both && <button type="button" className={first} onClick={() => onChoose('both')}>{labels.keepBoth}</button>}
        <button type="button" className={both ? quiet : first} onClick={() => onChoose('mine')}>{labels.keepMine}</button>
        <button type="button" className={quiet} onClick={() => onChoose('other')}>{labels.useOther}</button>
      </div>
    </div>
  );
}
