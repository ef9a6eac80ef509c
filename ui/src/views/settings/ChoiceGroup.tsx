import { useEffect, useState } from 'react';
import { errorMessage } from '../../backend';
import { useTexts } from '../../stores/language';
import { userErrorText } from '../../systemErrors';

export interface Choice<T extends string> {
  value: T;
  label: string;
  lang?: string;
}

/** A radio group of pill options; nothing is selected while the value is unknown. */
export function ChoiceGroup<T extends string>({ label, choices, value, onChange, error }: {
  label: string;
  choices: Choice<T>[];
  value: T | null;
  onChange: (value: T) => void;
  error?: string | null;
}) {
  return (
    <div>
      <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-2">
        {choices.map((choice) => {
          const checked = choice.value === value;
          return (
            <button
              key={choice.value}
              type="button"
              role="radio"
              aria-checked={checked}
              lang={choice.lang}
              data-checked={checked ? '' : undefined}
              className="ol-choice-option ol-press bg-sheet text-[14px] text-ink"
              onClick={() => onChange(choice.value)}
            >
              {choice.label}
            </button>
          );
        })}
      </div>
      {error && <p role="alert" className="m-0 mt-2 text-[13px] text-recording">{error}</p>}
    </div>
  );
}

/**
 * A setting read from the program when shown and written at once on change: the new value shows before
 * the command answers, and a failure puts the previous one back with the error text.
 */
export function useOptimisticSetting<T>(read: () => Promise<T>, write: (value: T) => Promise<unknown>) {
  const [value, setValue] = useState<T | null>(null);
  // The failure as the program gave it, said in the window's language when shown.
  const [error, setError] = useState<string | null>(null);
  const t = useTexts();
  useEffect(() => {
    let alive = true;
    read().then(
      (v) => alive && setValue(v),
      (failure: unknown) => alive && setError(errorMessage(failure)),
    );
    return () => {
      alive = false;
    };
    // Read once per showing.
  }, []);
  const change = (next: T) => {
    const previous = value;
    setValue(next);
    setError(null);
    write(next).catch((failure: unknown) => {
      setValue(previous);
      setError(errorMessage(failure));
    });
  };
  return { value, error: error === null ? null : userErrorText(error, t), change };
}

export function SubHeading({ title, lead }: { title: string; lead?: string }) {
  return (
    <div className="mb-3">
      <h3 className="m-0 text-[15px] font-semibold text-ink">{title}</h3>
      {lead && <p className="m-0 mt-1 text-[13px] text-muted">{lead}</p>}
    </div>
  );
}
