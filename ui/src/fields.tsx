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
