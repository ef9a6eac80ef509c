import { memo, useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { Virtuoso } from 'react-virtuoso';
import { backend, errorMessage, errorText, isConflict } from '../../backend';
import { translate_progress } from '../../format';
import { ChoicePanel, GrowingTextarea, type ChoicePick } from '../../fields';
import { CheckIcon, CloseIcon, CopyIcon, PauseIcon, PlayIcon, SearchIcon, SmallCloseIcon, SortIcon, Spinner } from '../../icons';
import { draftOf, keepDraft, leftByEarlierRun } from '../../stores/drafts';
import { useTexts } from '../../stores/language';
import { markUnsaved, type SaveOutcome } from '../../stores/unsavedEdits';
import type { TextTable } from '../../i18n';
import type { Channel, FailedPiece, Segment, SessionDetail } from '../../types';
import { DIALOG_ACTION, DIALOG_CANCEL, DIALOG_TITLE } from '../main/ConfirmDialog';
import { Modal } from './Dialogs';
import { DraftOffer } from './DraftOffer';
import { Avatar, SpeakerPicker } from './Speaker';
import {
  TONE_COLORS, apply_choice, edit_choices, extract_correction_pairs, fold_search_text, format_minutes_seconds,
  from_earlier_transcription, has_edits, highlight_matches, rebase_edits, same_spot, segment_bases, segment_keys,
  settle_choices, segment_channel, segment_play_window, speaker_display_name, speaker_options, speaker_tone, unique_pairs,
  type CorrectionPair, type SegmentChoice,
} from './text';

const ROW_MARGIN = 400;
const COPIED_FOR = 1600;
/** How many times the save at Quit carries the edits onto a newer list that came in meanwhile. */
const QUIT_SAVE_TRIES = 3;

/**
 * The transcript edits not stored yet, kept as a draft: each edited segment as the user has it,
 * with the one it was made from (none: a segment the user kept that the list lost), and the
 * choices waiting.
 */
interface TranscriptDraft {
  edits: { base: Segment | null; mine: Segment }[];
  choices: SegmentChoice[];
}
export const transcriptDraftKey = (id: string) => `transcript/${id}`;

/** `bases`: segment_bases of the working copy. */
function draftOfEdits(bases: (Segment | undefined)[], working: Segment[], choices: SegmentChoice[]): TranscriptDraft {
  const edits = working.flatMap((mine, i) => (sameWords(mine, bases[i]) ? [] : [{ base: bases[i] ?? null, mine }]));
  return { edits, choices };
}

/** The edits of a draft carried onto the list as it stands now, and the choices they leave. */
function editsFromDraft(draft: TranscriptDraft, segments: Segment[]): { working: Segment[]; choices: SegmentChoice[] } {
  const base = draft.edits.flatMap((e) => (e.base ? [e.base] : []));
  const mine = draft.edits.map((e) => e.mine);
  const working = rebase_edits(base, mine, segments);
  const choices = edit_choices(base, mine, segments, draft.choices).filter((c) => {
    const held = working.find((s) => same_spot(s, c));
    return held !== undefined && held[c.field] !== c.theirs;
  });
  return { working, choices };
}

/** The row of the segment of identity `key` in `working` (segment_keys), changed by `change`. */
function changeRow(working: Segment[], key: string, change: (segment: Segment) => Segment): Segment[] {
  const keys = segment_keys(working);
  return working.map((s, i) => (keys[i] === key ? change(s) : s));
}

// The rows reach their segment by its identity, never its place: another writer's change that comes
// between a keystroke and its handling moves places, not identities.
interface RowHandlers {
  text(key: string, text: string): void;
  speaker(key: string, speaker: string): void;
  choose(key: string, choice: SegmentChoice, pick: ChoicePick): void;
  play(key: string): void;
  copy(text: string): Promise<boolean>;
}

interface RowProps {
  segment: Segment;
  rowKey: string;
  index: number;
  needle: string;
  options: string[];
  handlers: RowHandlers;
  texts: TextTable;
  playable: boolean;
  playing: boolean;
  edited: boolean;
  /** Text an earlier transcription left in a stretch the last one could not transcribe. */
  earlier: boolean;
  /** Another writer's changes of this segment that wait for the user's choice. */
  choices: SegmentChoice[];
  last: boolean;
  playLength: number;
}

const TranscriptSegmentRow = memo(function TranscriptSegmentRow({
  segment, rowKey, index, needle, options, handlers, texts: t, playable, playing, edited, earlier, choices, last, playLength,
}: RowProps) {
  const [editing, setEditing] = useState(false);
  const [copied, setCopied] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const tone = speaker_tone(segment.speaker, options);
  const name = speaker_display_name(segment.speaker, t);
  const time = format_minutes_seconds(segment.start);
  const pickable = segment_channel(segment) === 'outros' && options.length >= 2;
  const showMarks = needle !== '' && !editing;

  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_FOR);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const playLabel = playing ? t.session.transcript.pauseSegment : t.session.transcript.playSegment;
  return (
    <div
      className={`transcript-row ol-row relative flex gap-3 rounded-xl px-3 py-3 ${edited || playing ? 'bg-raised' : ''} ${last ? '' : 'mb-1'}`}
      data-index={index}
      data-testid="transcript-row"
    >
      <button
        type="button"
        aria-label={playLabel}
        title={playable ? playLabel : t.session.transcript.audioUnavailable}
        disabled={!playable}
        onClick={() => handlers.play(rowKey)}
        className={`mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-full disabled:opacity-40 ${playing ? 'bg-accent text-on-accent' : 'bg-fill text-muted hover:text-ink'}`}
      >
        {playing ? <PauseIcon size={12} /> : <PlayIcon size={11} />}
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          {pickable ? (
            <SpeakerPicker value={segment.speaker} options={options} onChange={(s) => handlers.speaker(rowKey, s)} />
          ) : (
            <span className="inline-flex min-w-0 items-center gap-1.5 text-[13px] font-semibold" style={{ color: TONE_COLORS[tone].text }} title={name}>
              <Avatar name={segment.speaker} tone={tone} size={20} />
              <span className="min-w-0 truncate">{name}</span>
            </span>
          )}
          <span className="font-mono text-[11px] text-faint">{time}</span>
          {edited && <span className="rounded-full bg-accent-soft px-1.5 text-[10px] font-semibold text-accent-strong">{t.session.transcript.edited}</span>}
          {earlier && (
            <span className="rounded-full bg-fill px-1.5 text-[10px] font-semibold text-muted" title={t.session.transcript.earlierTitle} data-testid="earlier-text">
              {t.session.transcript.earlier}
            </span>
          )}
          <button
            type="button"
            aria-label={t.session.transcript.copy}
            title={t.session.transcript.copy}
            data-copied={copied ? '' : undefined}
            className="transcript-copy ol-icon ml-auto h-6 rounded-md px-1 text-[11px]"
            onClick={() => {
              void handlers.copy(segment.text).then((ok) => ok && setCopied(true));
            }}
          >
            {copied ? <><CheckIcon size={12} /> {t.session.transcript.copied}</> : <CopyIcon size={13} />}
          </button>
        </div>
        {showMarks ? (
          <p
            tabIndex={0}
            className="mt-1 cursor-text whitespace-pre-wrap text-sm leading-relaxed text-body"
            onClick={() => setEditing(true)}
            onFocus={() => setEditing(true)}
          >
            {highlight_matches(segment.text, needle).map((piece, i) =>
              piece.match ? <mark key={i} className="rounded-sm bg-mark text-ink">{piece.text}</mark> : <span key={i}>{piece.text}</span>,
            )}
          </p>
        ) : (
          <GrowingTextarea
            fieldRef={field}
            rows={1}
            aria-label={t.session.transcript.segmentLabel(name, time)}
            value={segment.text}
            onChange={(e) => handlers.text(rowKey, e.target.value)}
            onBlur={() => setEditing(false)}
            className="transcript-textarea mt-1 block w-full bg-transparent text-sm leading-relaxed text-body outline-none"
          />
        )}
        {choices.map((choice) => (
          <div key={choice.field} className="mt-2">
            <ChoicePanel
              title={choice.field === 'text' ? t.session.transcript.conflict.text : t.session.transcript.conflict.speaker}
              otherLabel={t.session.notes.conflict.other}
              other={choice.field === 'text' ? choice.theirs : speaker_display_name(choice.theirs, t)}
              labels={t.session.notes.conflict}
              both={choice.field === 'text'}
              marker="segment"
              onChoose={(pick) => handlers.choose(rowKey, choice, pick)}
            />
          </div>
        ))}
      </div>
      {playing && (
        <span className="transcript-progress absolute inset-x-3 bottom-0" style={{ animationDuration: `${playLength}s` }} />
      )}
    </div>
  );
});

const NO_PIECES: FailedPiece[] = [];
const NO_CHOICES: SegmentChoice[] = [];

function sameWords(a: Segment, b: Segment | undefined): boolean {
  return !!b && a.text === b.text && a.speaker === b.speaker;
}

function rowChoices(waiting: SegmentChoice[], segment: Segment): SegmentChoice[] {
  const mine = waiting.filter((c) => same_spot(c, segment));
  return mine.length === 0 ? NO_CHOICES : mine;
}

export function TranscriptEditor({ id, segments, channels, participants, keptPieces = NO_PIECES, onSaved, onError, closing }: {
  id: string;
  segments: Segment[];
  channels: Channel[];
  participants: string[];
  /** The missing pieces of a finished meeting; those that kept the earlier text mark its segments. */
  keptPieces?: FailedPiece[];
  onSaved: (detail: SessionDetail) => void;
  onError?: (text: string) => void;
  /** Set by the editor: stores the edits that wait before the panel closes, true once stored. */
  closing?: MutableRefObject<(() => Promise<boolean>) | null>;
}) {
  const t = useTexts();
  // Edits a view before this one left unsaved (the panel closed on a failed save, the meeting left,
  // an earlier run of the program ended) come back onto the list as it stands.
  const draftKey = transcriptDraftKey(id);
  const [restored] = useState(() => {
    const draft = draftOf<TranscriptDraft>(draftKey);
    return draft ? editsFromDraft(draft, segments) : null;
  });
  const [offered, setOffered] = useState(() => restored !== null && leftByEarlierRun(draftKey));
  const [received, setReceived] = useState(segments);
  const [working, setWorking] = useState(restored?.working ?? segments);
  const [urls, setUrls] = useState<Partial<Record<Channel, string>>>({});
  const [playing, setPlaying] = useState<{ key: string; stop: number } | null>(null);
  const [saving, setSaving] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [proposal, setProposal] = useState<{ pairs: CorrectionPair[]; ticked: Set<number> } | null>(null);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<string | null>(null);
  const [newestFirst, setNewestFirst] = useState(false);
  const [choices, setChoices] = useState<SegmentChoice[]>(restored?.choices ?? NO_CHOICES);
  const audio = useRef<Partial<Record<Channel, HTMLAudioElement | null>>>({});
  const workingRef = useRef(working);
  workingRef.current = working;
  const stopRef = useRef<number | null>(null);

  // A new segment list starts the editor over, unless the user has edits the new list does not
  // hold (another writer changed the transcript underneath): those are carried onto it, and the
  // row being edited stays as it is. Where the other writer changed the same text or speaker too,
  // the row shows both until the user chooses, and nothing is saved meanwhile.
  const saveAgain = useRef(false);
  if (segments !== received) {
    const rebased = rebase_edits(received, working, segments);
    const kept = has_edits(segments, rebased);
    setReceived(segments);
    setWorking(kept ? rebased : segments);
    setChoices(kept ? edit_choices(received, working, segments, choices) : NO_CHOICES);
    if (kept) {
      setBanner(t.session.transcript.changedElsewhere);
    } else {
      saveAgain.current = false;
      setOffered(false);
      setPlaying(null);
      setBanner(null);
      setProposal(null);
      setQuery('');
      setFilter(null);
    }
  }

  const channelKey = channels.join(',');
  useEffect(() => {
    let live = true;
    setUrls({});
    Promise.all(channels.map((ch) => backend.audioUrl(id, ch).then((url) => [ch, url] as const))).then(
      (pairs) => live && setUrls(Object.fromEntries(pairs)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [id, channelKey]);

  const options = useMemo(() => speaker_options(participants), [participants]);
  const needle = fold_search_text(query).trim();
  const keys = useMemo(() => segment_keys(working), [working]);
  // Matches follow the query and the filter, not each edit, so an edited row stays listed.
  const matches = useMemo(() => {
    if (needle === '' && filter === null) return null;
    const current = workingRef.current;
    const currentKeys = segment_keys(current);
    const out = new Set<string>();
    current.forEach((s, i) => {
      if (filter !== null && s.speaker !== filter) return;
      if (needle !== '' && !fold_search_text(s.text).includes(needle)) return;
      out.add(currentKeys[i]);
    });
    return out;
  }, [needle, filter, received]);

  const shown = useMemo(() => {
    const rows = keys.flatMap((key, i) => (matches === null || matches.has(key) ? [i] : []));
    return newestFirst ? [...rows].reverse() : rows;
  }, [matches, keys, newestFirst]);

  const speakers = useMemo(() => {
    const counts = new Map<string, number>();
    for (const s of working) counts.set(s.speaker, (counts.get(s.speaker) ?? 0) + 1);
    return [...counts.entries()];
  }, [working]);

  // Each row's segment as received, found by its identity; the same work as has_edits, done once.
  const bases = useMemo(() => segment_bases(received, working), [received, working]);
  const dirty = working.length !== received.length || working.some((s, i) => !sameWords(s, bases[i]));
  // A choice the user's own typing or Undo has made moot is no longer asked.
  const waiting = useMemo(() => choices.filter((c) => {
    const mine = working.find((s) => same_spot(s, c));
    return mine !== undefined && mine[c.field] !== c.theirs;
  }), [choices, working]);

  const pauseAll = () => {
    audio.current.voce?.pause();
    audio.current.outros?.pause();
  };
  const stopPlaying = useCallback(() => {
    pauseAll();
    stopRef.current = null;
    setPlaying(null);
  }, []);

  const playingRef = useRef(playing);
  playingRef.current = playing;

  const handlers = useMemo<RowHandlers>(() => ({
    text: (key, text) => {
      setOffered(false);
      setWorking((w) => changeRow(w, key, (s) => ({ ...s, text })));
    },
    speaker: (key, speaker) => {
      setOffered(false);
      setWorking((w) => changeRow(w, key, (s) => ({ ...s, speaker })));
    },
    choose: (key, choice, pick) => {
      setChoices((all) => all.filter((c) => c !== choice));
      setWorking((w) => changeRow(w, key, (s) => apply_choice(s, choice, pick)));
    },
    copy: async (text) => {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch (error) {
        setBanner(t.session.transcript.copyError(errorText(error)));
        return false;
      }
    },
    play: async (key) => {
      if (playingRef.current?.key === key) {
        stopPlaying();
        return;
      }
      const segment = workingRef.current[segment_keys(workingRef.current).indexOf(key)];
      const channel = segment ? segment_channel(segment) : null;
      const element = channel ? audio.current[channel] : null;
      if (!segment || !channel || !element || !urls[channel]) return;
      pauseAll();
      const { from, to } = segment_play_window(segment);
      element.currentTime = from;
      if (element.seeking) {
        await new Promise<void>((done) => {
          const end = () => {
            element.removeEventListener('seeked', end);
            element.removeEventListener('error', end);
            done();
          };
          element.addEventListener('seeked', end);
          element.addEventListener('error', end);
        });
      }
      stopRef.current = to;
      setPlaying({ key, stop: to });
      try {
        await element.play();
      } catch {
        setBanner(t.session.transcript.playbackError);
        stopRef.current = null;
        setPlaying(null);
      }
    },
  }), [urls, t, stopPlaying]);

  const onTimeUpdate = (element: HTMLAudioElement) => {
    if (stopRef.current !== null && element.currentTime >= stopRef.current) {
      element.pause();
      stopRef.current = null;
      setPlaying(null);
    }
  };

  const save = async () => {
    setOffered(false);
    setSaving(true);
    setBanner(null);
    try {
      const reply = await backend.updateTranscript(id, working, received);
      // Changed by another writer since it was read: the edits go onto the newer list, which is
      // then saved in its turn.
      if (isConflict(reply)) {
        saveAgain.current = true;
        onSaved((reply as { detail: SessionDetail }).detail);
        return;
      }
      const detail = reply as SessionDetail;
      const pairs = unique_pairs(working.flatMap((s, i) =>
        bases[i] && s.text !== bases[i].text ? extract_correction_pairs(bases[i].text, s.text) : []));
      if (pairs.length === 0) onSaved(detail);
      else setProposal({ pairs, ticked: new Set(pairs.map((_, i) => i)) });
    } catch (error) {
      setBanner(t.session.transcript.saveError(errorText(error)));
    } finally {
      setSaving(false);
    }
  };

  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    if (!saveAgain.current || saving || waiting.length > 0) return;
    saveAgain.current = false;
    void saveRef.current();
  }, [received, saving, waiting.length]);

  // Quit, closing the panel and opening another meeting save the edits that wait. They are saved
  // as they stand, with no corrections offered (the editor is going), choices not made keeping
  // both texts and the user's speaker; a newer list that came in meanwhile takes them as it would
  // on screen. Once the editor is gone the save goes on in the background, telling the old page
  // nothing, and the editor stays among the unsaved ones until it is stored, so Quit waits for it.
  const self = useRef({});
  const live = useRef(true);
  const unsaved = useRef(false);
  const state = useRef({ received, working, waiting });
  state.current = { received, working, waiting };
  const saveAsTheyStand = useCallback(async (): Promise<SaveOutcome> => {
    const from = state.current.working;
    let base = state.current.received;
    let mine = settle_choices(from, state.current.waiting);
    try {
      for (let tries = 0; tries < QUIT_SAVE_TRIES; tries++) {
        const reply = await backend.updateTranscript(id, mine, base);
        if (!isConflict(reply)) {
          // What was typed while it saved still waits; else the editor holds what was saved, the
          // choices it settled included.
          if (state.current.working === from) {
            unsaved.current = false;
            markUnsaved(self.current, null);
            if (!live.current) keepDraft(draftKey, null);
            if (live.current && mine !== from) {
              setWorking(mine);
              setChoices(NO_CHOICES);
            }
          }
          if (live.current) onSaved(reply as SessionDetail);
          return true;
        }
        const next = (reply as { detail: SessionDetail }).detail.segments;
        mine = settle_choices(rebase_edits(base, mine, next), edit_choices(base, mine, next));
        base = next;
      }
    } catch (error) {
      console.error('[transcript]', error);
      if (live.current) setBanner(t.session.transcript.saveError(errorText(error)));
      return errorMessage(error);
    }
    return true;
  }, [id, draftKey, onSaved, t]);
  // The draft follows the edits; an earlier run's, until answered, is not saved at Quit or on leaving.
  useEffect(() => {
    unsaved.current = dirty && !offered;
    if (offered) return;
    keepDraft(draftKey, dirty ? draftOfEdits(bases, working, waiting) : null);
    markUnsaved(self.current, dirty ? () => saveAsTheyStand() : null);
  }, [dirty, offered, bases, working, waiting, draftKey, saveAsTheyStand]);
  const answerOffer = (keep: boolean) => {
    setOffered(false);
    if (keep) {
      void save();
    } else {
      setWorking(received);
      setChoices(NO_CHOICES);
    }
  };
  const saveAsTheyStandRef = useRef(saveAsTheyStand);
  saveAsTheyStandRef.current = saveAsTheyStand;
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (unsaved.current) void saveAsTheyStandRef.current();
      else markUnsaved(self.current, null);
    };
  }, []);
  // Closing the panel waits for the edits to be stored; a failed save keeps it open with them.
  useEffect(() => {
    if (!closing) return;
    closing.current = () => (unsaved.current ? saveAsTheyStandRef.current().then((done) => done === true) : Promise.resolve(true));
    return () => {
      closing.current = null;
    };
  }, [closing]);

  const finishLearning = async (store: boolean) => {
    const chosen = proposal ? proposal.pairs.filter((_, i) => proposal.ticked.has(i)) : [];
    setProposal(null);
    if (store && chosen.length > 0) {
      let map: Record<string, string> | null = null;
      try {
        map = { ...(await backend.getCorrections()) };
      } catch (error) {
        // Writing now would replace the whole dictionary with these few pairs.
        console.error('[corrections]', error);
        onError?.(t.session.transcript.learn.readError(errorText(error)));
      }
      if (map) {
        for (const pair of chosen) map[pair.from] = pair.to;
        try {
          await backend.updateCorrections(map);
        } catch (error) {
          console.error('[corrections]', error);
        }
      }
    }
    try {
      onSaved(await backend.getSession(id));
    } catch (error) {
      console.error('[corrections]', error);
    }
  };

  const hasSegments = working.length > 0;
  const filterCount = matches === null ? 0 : matches.size;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {(['voce', 'outros'] as Channel[]).map((ch) => urls[ch] && (
        <audio
          key={ch}
          src={urls[ch]}
          preload="auto"
          ref={(e) => {
            audio.current[ch] = e;
          }}
          onTimeUpdate={(e) => onTimeUpdate(e.currentTarget)}
          onEnded={stopPlaying}
        />
      ))}
      {offered && dirty && <div className="px-4 pb-2"><DraftOffer marker="transcript" onAnswer={answerOffer} /></div>}
      {hasSegments && (
        <div className="flex flex-col gap-2 px-4 pb-2">
          <label className="ol-field flex h-9 items-center gap-2 rounded-lg bg-fill px-2.5">
            <SearchIcon size={15} className="text-muted" />
            <input
              type="search"
              value={query}
              placeholder={t.session.transcript.search.placeholder}
              aria-label={t.session.transcript.search.label}
              className="min-w-0 flex-1 bg-transparent text-sm text-ink outline-none [&::-webkit-search-cancel-button]:hidden"
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape' && query !== '') {
                  e.preventDefault();
                  e.stopPropagation();
                  setQuery('');
                }
              }}
            />
            {query !== '' && (
              <>
                <span className="shrink-0 text-xs text-muted" data-testid="search-count">{t.session.transcript.search.results(filterCount)}</span>
                <button type="button" aria-label={t.session.transcript.search.clear} className="ol-icon h-6 w-6 rounded-md" onClick={() => setQuery('')}>
                  <SmallCloseIcon />
                </button>
              </>
            )}
          </label>
          <div className="flex items-start gap-2">
            {speakers.length > 1 && (
              // The chips wrap: however many people spoke, each one stays in view with its name.
              <div role="group" aria-label={t.session.transcript.filter.label} className="flex min-w-0 flex-1 flex-wrap gap-1">
                <button
                  type="button"
                  aria-pressed={filter === null}
                  className="transcript-chip shrink-0 px-2.5 text-xs text-muted"
                  style={{ '--chip-bg': 'var(--color-hover)', '--chip-fg': 'var(--color-ink)' } as React.CSSProperties}
                  onClick={() => setFilter(null)}
                >
                  {t.session.transcript.filter.all} <span>{working.length}</span>
                </button>
                {speakers.map(([speaker, count]) => {
                  const tone = speaker_tone(speaker, options);
                  const display = speaker_display_name(speaker, t);
                  return (
                    <button
                      key={speaker}
                      type="button"
                      title={display}
                      aria-pressed={filter === speaker}
                      className="transcript-chip max-w-full shrink-0 pl-1 pr-2.5 text-xs text-muted"
                      style={{ '--chip-bg': TONE_COLORS[tone].chip, '--chip-fg': TONE_COLORS[tone].text } as React.CSSProperties}
                      onClick={() => setFilter((f) => (f === speaker ? null : speaker))}
                    >
                      <Avatar name={speaker} tone={tone} size={20} />
                      <span className="min-w-0 truncate">{display.split(/\s+/)[0]}</span> <span>{count}</span>
                    </button>
                  );
                })}
              </div>
            )}
            <button
              type="button"
              title={t.session.transcript.sort.label}
              aria-pressed={newestFirst}
              className="transcript-sort ol-icon ml-auto h-7 shrink-0 gap-1 rounded-md px-2 text-xs"
              onClick={() => setNewestFirst((v) => !v)}
            >
              <SortIcon size={14} />
              {newestFirst ? t.session.transcript.sort.newest : t.session.transcript.sort.oldest}
            </button>
          </div>
        </div>
      )}
      <div className="min-h-0 flex-1 px-2">
        {!hasSegments ? (
          <p className="px-3 py-6 text-sm text-muted">{t.session.transcript.empty}</p>
        ) : shown.length === 0 ? (
          <p className="px-3 py-6 text-sm text-muted">{t.session.transcript.noResults}</p>
        ) : (
          <Virtuoso
            data={shown}
            increaseViewportBy={ROW_MARGIN}
            data-testid="transcript-list"
            computeItemKey={(_, index) => keys[index]}
            itemContent={(position, index) => {
              const segment = working[index];
              const window = segment_play_window(segment);
              const channel = segment_channel(segment);
              return (
                <TranscriptSegmentRow
                  segment={segment}
                  rowKey={keys[index]}
                  index={index}
                  needle={needle}
                  options={options}
                  handlers={handlers}
                  texts={t}
                  playable={channel !== null && !!urls[channel]}
                  playing={playing?.key === keys[index]}
                  edited={!sameWords(segment, bases[index])}
                  earlier={from_earlier_transcription(segment, keptPieces)}
                  choices={waiting.length === 0 ? NO_CHOICES : rowChoices(waiting, segment)}
                  last={position === shown.length - 1}
                  playLength={window.to - window.from}
                />
              );
            }}
          />
        )}
      </div>
      {(waiting.length > 0 || banner) && (
        <div role="alert" className="mx-4 mb-2 rounded-lg border border-danger-line bg-recording-tint px-3 py-2 text-sm text-ink">
          {waiting.length > 0 ? t.session.transcript.conflict.waiting : banner}
        </div>
      )}
      <div className="ol-collapse" data-open={dirty ? 'true' : 'false'}>
        <div>
          <div className="flex items-center gap-2 border-t border-line px-4 py-3">
            <span className="flex-1 text-sm text-body">{t.session.transcript.footer.edited}</span>
            <button type="button" className="ol-press h-8 rounded-full px-3 text-sm hover:bg-hover" onClick={() => setWorking(received)}>
              {t.session.transcript.footer.undo}
            </button>
            <button
              type="button"
              disabled={saving || waiting.length > 0}
              className="ol-press inline-flex h-8 items-center gap-1.5 rounded-full bg-accent px-3 text-sm font-semibold text-on-accent disabled:opacity-70"
              onClick={() => void save()}
            >
              {saving && <Spinner size={14} />}
              {t.session.transcript.footer.save}
            </button>
          </div>
        </div>
      </div>
      <Modal open={proposal !== null} labelledBy="learn-title">
        <h2 id="learn-title" className={DIALOG_TITLE}>{t.session.transcript.learn.title}</h2>
        <p className="mb-0 mt-2 text-[14px] text-muted">{t.session.transcript.learn.body}</p>
        <ul className="mt-4 flex max-h-[280px] flex-col gap-1 overflow-y-auto">
          {proposal?.pairs.map((pair, i) => (
            <li key={i}>
              <label className="flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm hover:bg-hover">
                <input
                  type="checkbox"
                  className="ol-check"
                  checked={proposal.ticked.has(i)}
                  onChange={() => setProposal((p) => {
                    if (!p) return p;
                    const ticked = new Set(p.ticked);
                    if (ticked.has(i)) ticked.delete(i);
                    else ticked.add(i);
                    return { ...p, ticked };
                  })}
                />
                <s className="text-muted">{pair.from}</s>
                <span aria-hidden="true">→</span>
                <span className="font-semibold text-ink">{pair.to}</span>
              </label>
            </li>
          ))}
        </ul>
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" data-autofocus className={DIALOG_CANCEL} onClick={() => void finishLearning(false)}>
            {t.session.transcript.learn.later}
          </button>
          <button
            type="button"
            disabled={!proposal || proposal.ticked.size === 0}
            className={`${DIALOG_ACTION} disabled:opacity-50`}
            onClick={() => void finishLearning(true)}
          >
            {t.session.transcript.learn.save}
          </button>
        </div>
      </Modal>
    </div>
  );
}

export function TranscriptPanel({ detail, onClose, onSaved, onError, panelRef }: {
  detail: SessionDetail;
  onClose: () => void;
  onSaved: (detail: SessionDetail) => void;
  onError?: (text: string) => void;
  panelRef?: RefObject<HTMLElement | null>;
}) {
  const t = useTexts();
  const count = detail.segments.length;
  const closing = useRef<(() => Promise<boolean>) | null>(null);
  const close = async () => {
    if (!closing.current || await closing.current()) onClose();
  };
  return (
    <section
      ref={panelRef}
      aria-labelledby="transcript-heading"
      className="ol-panel-in ol-session-panel flex h-full flex-col border-l border-line bg-panel"
      data-testid="transcript-panel"
    >
      <header className="flex items-center gap-2 px-5 pb-3 pt-4">
        <h2 id="transcript-heading" className="font-serif text-[19px] text-ink">{t.session.transcript.title}</h2>
        {count > 0 && <span className="text-xs text-muted">{t.session.transcript.segments(count)}</span>}
        <button type="button" aria-label={t.session.transcript.close} title={t.session.transcript.close} className="ol-icon-btn ml-auto" onClick={() => void close()}>
          <CloseIcon size={16} />
        </button>
      </header>
      {detail.state === 'processing' ? (
        <p className="flex items-center gap-2 px-5 text-sm text-muted">
          <Spinner size={14} />
          {detail.progress ? translate_progress(detail.progress, t.session.progress) : t.session.transcript.processingFallback}
        </p>
      ) : (
        <TranscriptEditor
          id={detail.id}
          segments={detail.segments}
          channels={detail.audio_channels}
          participants={detail.participants}
          keptPieces={detail.state === 'done' ? detail.failed_pieces?.pieces : undefined}
          onSaved={onSaved}
          onError={onError}
          closing={closing}
        />
      )}
    </section>
  );
}
