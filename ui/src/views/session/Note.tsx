import { createContext, useContext, useState } from 'react';
import type { Components } from 'react-markdown';
import { NoteMarkdown } from '../../markdown';
import { useTexts } from '../../stores/language';
import { readPreference, writePreference } from '../../stores/storage';
import { Avatar } from './Speaker';
import { TONE_COLORS, owner_tone, speaker_display_name, speaker_tone, type NextStep } from './text';

// Items of a bulleted list get a small seed before their content. A numbered list keeps its
// numbers as the item markers: a seed there would push the text onto a line of its own and hide the
// order the note gives.
const Numbered = createContext(false);

const NOTE_COMPONENTS: Components = {
  ol: ({ node: _node, children, ...props }) => (
    <Numbered.Provider value={true}>
      <ol {...props}>{children}</ol>
    </Numbered.Provider>
  ),
  ul: ({ node: _node, children, ...props }) => (
    <Numbered.Provider value={false}>
      <ul {...props}>{children}</ul>
    </Numbered.Provider>
  ),
  li: function NoteListItem({ children }) {
    if (useContext(Numbered)) return <li>{children}</li>;
    return (
      <li>
        <svg width="8" height="10" viewBox="0 0 8 10" aria-hidden="true" className="mt-[7px] shrink-0 text-seed">
          <path d="M4 0C6.5 2.5 8 4.6 8 6.4A4 4 0 0 1 0 6.4C0 4.6 1.5 2.5 4 0z" fill="currentColor" />
        </svg>
        <div className="min-w-0 flex-1">{children}</div>
      </li>
    );
  },
};

export function NoteBody({ source, cascade }: { source: string; cascade: boolean }) {
  return <NoteMarkdown source={source} components={NOTE_COMPONENTS} className={cascade ? 'ol-cascade' : undefined} />;
}

export const stepsKey = (id: string) => `orlavine.steps.${id}`;

function readTicked(id: string): number[] {
  try {
    const value: unknown = JSON.parse(readPreference(stepsKey(id)) ?? '[]');
    return Array.isArray(value) ? value.filter((n): n is number => typeof n === 'number') : [];
  } catch {
    return [];
  }
}

function NextStepsList({ id, steps, stepsNote, participants }: {
  id: string;
  steps: NextStep[];
  stepsNote: string | null;
  participants: string[];
}) {
  const t = useTexts();
  const [ticked, setTicked] = useState<number[]>(() => readTicked(id));
  const toggle = (index: number) => {
    const next = ticked.includes(index) ? ticked.filter((i) => i !== index) : [...ticked, index];
    setTicked(next);
    writePreference(stepsKey(id), JSON.stringify(next), '[steps]');
  };
  return (
    <section aria-labelledby="aside-steps">
      <h3 id="aside-steps" className="mb-2 text-[11px] font-semibold uppercase tracking-[.08em] text-muted">{t.session.aside.nextSteps}</h3>
      {stepsNote && <p className="text-sm text-muted">{stepsNote}</p>}
      <ul className="flex flex-col gap-2.5">
        {steps.map((step, i) => {
          const done = ticked.includes(i);
          const tone = step.owner ? TONE_COLORS[owner_tone(step.owner, participants)] : null;
          return (
            <li key={i}>
              <label className="flex cursor-pointer gap-2.5">
                <input type="checkbox" className="ol-check mt-1" checked={done} onChange={() => toggle(i)} />
                <span className="min-w-0 flex-1">
                  <span className={`block text-sm font-semibold ${done ? 'text-muted line-through' : 'text-ink'}`}>{step.action}</span>
                  {step.context && <span className="block text-xs text-muted">{step.context}</span>}
                  {step.owner && tone && (
                    <span className="mt-1 inline-block h-5 max-w-full truncate rounded-full px-2 align-top text-[11px] font-semibold leading-5"
                      style={{ background: tone.chip, color: tone.text }} title={step.owner}>
                      {step.owner}
                    </span>
                  )}
                </span>
              </label>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function ParticipantsList({ participants }: { participants: string[] }) {
  const t = useTexts();
  return (
    <section aria-labelledby="aside-people">
      <h3 id="aside-people" className="mb-2 text-[11px] font-semibold uppercase tracking-[.08em] text-muted">{t.session.aside.participants}</h3>
      <ul className="flex flex-col gap-2">
        {participants.map((name) => (
          <li key={name} className="flex items-center gap-2 text-sm text-body">
            <Avatar name={name} tone={speaker_tone(name, participants)} size={24} />
            {speaker_display_name(name, t)}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** Next steps and participants beside the note; nothing when the note has neither. */
export function MeetingAside({ id, steps, stepsNote, participants }: {
  id: string;
  steps: NextStep[] | null;
  stepsNote: string | null;
  participants: string[];
}) {
  const hasSteps = steps !== null;
  const people = participants;
  if (!hasSteps && people.length === 0) return null;
  return (
    <aside className="ol-note-aside flex flex-col gap-7" data-testid="meeting-aside">
      {hasSteps && <NextStepsList id={id} steps={steps} stepsNote={stepsNote} participants={people} />}
      {people.length > 0 && <ParticipantsList participants={people} />}
    </aside>
  );
}
