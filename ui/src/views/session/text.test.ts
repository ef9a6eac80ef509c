import { describe, expect, it } from 'vitest';
import { pt } from '../../i18n/pt';
import { en } from '../../i18n/en';
import type { Channel, Segment } from '../../types';
import type { SegmentChoice } from './text';
import {
  export_file_stem, extract_correction_pairs, fold_search_text, format_minutes_seconds, from_earlier_transcription,
  highlight_matches, rebase_edits, edit_choices, apply_choice, settle_choices, segment_keys, segment_bases, has_edits,
  owner_tone, segment_channel, segment_play_window, speaker_display_name, speaker_initials, speaker_options,
  speaker_tone, split_next_steps,
} from './text';

describe('split_next_steps', () => {
  const cases: [string, string, ReturnType<typeof split_next_steps>][] = [
    ['no heading', '# Resumo\n\nTudo certo.', { body: '# Resumo\n\nTudo certo.', steps: null, stepsNote: null }],
    ['level three does not count', 'a\n\n### Próximos passos\n- **x**', { body: 'a\n\n### Próximos passos\n- **x**', steps: null, stepsNote: null }],
    ['upper case, extra blanks', 'Corpo  \n\n##  NEXT STEPS  \n- **Send deck** (Ana) by friday',
      { body: 'Corpo', steps: [{ action: 'Send deck', owner: 'Ana', context: 'by friday' }], stepsNote: null }],
    ['plain o, empty owner, continuation lines', 'B\n## Proximos passos\n\nantes\n- **Ligar para o cliente**\n- **Revisar** () contrato\n  até sexta\n- solto',
      { body: 'B', steps: [
        { action: 'Ligar para o cliente', owner: null, context: '' },
        { action: 'Revisar', owner: null, context: 'contrato até sexta' },
      ], stepsNote: null }],
    ['shortest bold, owner with blanks', '## Próximos passos\n- **a** **b** ( Bruno Lima ) depois',
      { body: '', steps: [{ action: 'a', owner: null, context: '**b** ( Bruno Lima ) depois' }], stepsNote: null }],
    ['a section without items gives its note', 'B\n## Próximos passos\n*Nenhum*',
      { body: 'B', steps: [], stepsNote: 'Nenhum' }],
    ['an empty section', 'B\n## Next steps\n', { body: 'B', steps: [], stepsNote: null }],
  ];
  it.each(cases)('%s', (_name, note, expected) => {
    expect(split_next_steps(note)).toEqual(expected);
  });
});

describe('extract_correction_pairs', () => {
  const cases: [string, string, { from: string; to: string }[]][] = [
    ['vamos usar o kubernets amanhã.', 'vamos usar o Kubernetes amanhã.', [{ from: 'kubernets', to: 'Kubernetes' }]],
    ['enviar.', 'Enviar!', []],
    ['a b', 'a b c', []],
    ['  o  Jao  falou ', 'o João falou', [{ from: 'Jao', to: 'João' }]],
    ['(kubernets), kubernets Kubernets', '(Kubernetes), Kubernetes K8s', [{ from: 'kubernets', to: 'Kubernetes' }]],
    ['o "postgre"', 'o ...', []],
    ['número 42, ok', 'número 43, ok', [{ from: '42', to: '43' }]],
    ['', '', []],
  ];
  it.each(cases)('%j → %j', (before, after, pairs) => {
    expect(extract_correction_pairs(before, after)).toEqual(pairs);
  });
});

describe('search folding and highlighting', () => {
  it.each([
    ['Reunião', 'reuniao'],
    ['REUNIÃO', 'reuniao'],
    ['Ação à vista', 'acao a vista'],
    ['ﬁm', 'ﬁm'],
  ])('fold_search_text(%s) = %s', (text, folded) => {
    expect(fold_search_text(text)).toBe(folded);
  });

  const marks = (text: string, needle: string) =>
    highlight_matches(text, needle).map((p) => (p.match ? `[${p.text}]` : p.text)).join('');
  it.each([
    ['Reunião e REUNIÃO', 'reuniao', '[Reunião] e [REUNIÃO]'],
    ['aaaa', 'aa', '[aaaa]'],
    ['aaa', 'aa', '[aa]a'],
    ['café com Cafe', 'cafe', '[café] com [Cafe]'],
    ['nada aqui', 'xyz', 'nada aqui'],
    ['Ação', 'ca', 'A[çã]o'],
    // A combining mark folds to nothing, so it stays outside the mark.
    ['e\u0301 é', 'e', '[e]\u0301 [é]'],
    ['texto', '', 'texto'],
  ])('%s with %s', (text, needle, shown) => {
    expect(marks(text, needle)).toBe(shown);
  });
});

describe('export_file_stem', () => {
  it.each([
    ['Q3: plano/revisão.', 'Q3- plano-revisão'],
    ['...', 'reuniao'],
    [' . . ', 'reuniao'],
    ['', 'reuniao'],
    ['a\\b*c?d"e<f>g|h', 'a-b-c-d-e-f-g-h'],
    ['tab\there\nand   there', 'tab-here-and there'],
    ['bell\u0007 x', 'bell- x'],
    ['Reunião 1. ', 'Reunião 1'],
  ])('%j → %j', (title, stem) => {
    expect(export_file_stem(title)).toBe(stem);
  });
});

describe('segment play window and time text', () => {
  it.each([
    [{ start: 0.2, end: 0.4 }, { from: 0, to: 1.8 }],
    [{ start: 10, end: 20 }, { from: 9.5, to: 20.5 }],
    [{ start: 5, end: 5.2 }, { from: 4.5, to: 6.3 }],
  ])('%j plays %j', (segment, window) => {
    const got = segment_play_window(segment);
    expect(got.from).toBeCloseTo(window.from);
    expect(got.to).toBeCloseTo(window.to);
  });

  it.each([
    [4503, '75:03'],
    [59.9, '00:59'],
    [600, '10:00'],
    [0, '00:00'],
    [-3, '00:00'],
    [Number.NaN, '00:00'],
    [Number.POSITIVE_INFINITY, '00:00'],
  ])('%d s reads %s', (seconds, text) => {
    expect(format_minutes_seconds(seconds)).toBe(text);
  });
});

describe('speakers', () => {
  const roster = ['Ana Souza', 'Você', 'Bruno', 'Carla', 'Davi'];
  it.each([
    ['Você', 'self'], ['Outros', 'neutral'], ['Ana Souza', 'green'], ['Bruno', 'blue'], ['Carla', 'pink'],
    ['Davi', 'green'], ['Estranho', 'neutral'],
  ])('%s has the %s tone', (name, tone) => {
    expect(speaker_tone(name, roster)).toBe(tone);
  });

  it.each([
    ['Ana Maria Souza', 'AM'], ['bruno', 'B'], ['  élio  costa ', 'ÉC'], ['Outros', 'O'],
  ])('initials of %j are %s', (name, initials) => {
    expect(speaker_initials(name)).toBe(initials);
  });

  it('names the self and unknown speakers in the interface language', () => {
    expect([speaker_display_name('Você', en), speaker_display_name('Outros', en), speaker_display_name('Ana', en)])
      .toEqual(['You', 'Others', 'Ana']);
    expect(speaker_display_name('Outros', pt)).toBe('Outros');
  });

  it('finds a segment channel from its speaker when it has none', () => {
    expect(segment_channel({ start: 0, end: 1, speaker: 'Ana', channel: 'voce', text: '' })).toBe('voce');
    expect(segment_channel({ start: 0, end: 1, speaker: 'Você', text: '' })).toBe('voce');
    expect(segment_channel({ start: 0, end: 1, speaker: 'Outros', text: '' })).toBe('outros');
    expect(segment_channel({ start: 0, end: 1, speaker: 'Ana', text: '' })).toBeNull();
  });

  it('offers each roster name once, then Outros', () => {
    expect(speaker_options(['Ana', 'Outros', 'Bruno'])).toEqual(['Ana', 'Outros', 'Bruno']);
    expect(speaker_options([])).toEqual(['Outros']);
  });

  it('colours an owner with the participant it starts', () => {
    expect(owner_tone('bruno', roster)).toBe('blue');
    expect(owner_tone('Você', roster)).toBe('self');
    expect(owner_tone('Zé', roster)).toBe('neutral');
  });
});

describe('rebase_edits', () => {
  const seg = (start: number, speaker: string, text: string, channel: Channel = 'outros'): Segment => ({ start, end: start + 1, speaker, channel, text });
  it('keeps the typed text on a list whose speaker was renamed, and the new name', () => {
    const received = [seg(0, 'Outros', 'oi'), seg(2, 'Outros', 'tudo bem')];
    const working = [seg(0, 'Outros', 'oi'), seg(2, 'Outros', 'tudo bem e você')];
    const next = [seg(0, 'Ana', 'oi'), seg(2, 'Ana', 'tudo bem')];
    expect(rebase_edits(received, working, next)).toEqual([seg(0, 'Ana', 'oi'), seg(2, 'Ana', 'tudo bem e você')]);
  });
  it('finds an edited segment by its start and channel when the list moved, and keeps an edited segment gone in its place', () => {
    const received = [seg(2, 'Você', 'a', 'voce'), seg(5, 'Outros', 'b')];
    const working = [seg(2, 'Você', 'a!', 'voce'), seg(5, 'Bia', 'b')];
    const next = [seg(0, 'Outros', 'novo'), seg(2, 'Você', 'a', 'voce'), seg(7, 'Outros', 'fim')];
    expect(rebase_edits(received, working, next)).toEqual([seg(0, 'Outros', 'novo'), seg(2, 'Você', 'a!', 'voce'), seg(5, 'Bia', 'b'), seg(7, 'Outros', 'fim')]);
  });
});

describe('segment identities', () => {
  const seg = (start: number, text: string, channel: Channel = 'outros'): Segment => ({ start, end: start + 1, speaker: 'Outros', channel, text });
  it('names a segment by its channel and start, and a second one alike by its rank', () => {
    expect(segment_keys([seg(1, 'a'), seg(1, 'b', 'voce'), seg(1, 'c'), { ...seg(2, 'd'), channel: undefined }]))
      .toEqual(['outros@1', 'voce@1', 'outros@1#1', '@2']);
  });

  // A segment the user edited and the newer list lost is kept in its place: the list after it is
  // then longer than the one it was made from, and the next change must still find each edit by
  // its segment, not its place.
  it('finds each edit by its segment after one the list lost was kept, through a second change', () => {
    const received = [seg(1, 'a'), seg(3, 'b'), seg(5, 'c')];
    const working = [seg(1, 'a'), seg(3, 'b editado'), seg(5, 'c')];
    const next = [seg(1, 'a'), seg(5, 'c')];
    const kept = rebase_edits(received, working, next);
    expect(kept).toEqual([seg(1, 'a'), seg(3, 'b editado'), seg(5, 'c')]);
    expect(has_edits(next, kept)).toBe(true);
    expect(segment_bases(next, kept)).toEqual([seg(1, 'a'), undefined, seg(5, 'c')]);
    const again = [seg(1, 'a'), seg(5, 'c outro')];
    expect(rebase_edits(next, kept, again)).toEqual([seg(1, 'a'), seg(3, 'b editado'), seg(5, 'c outro')]);
    // Held again by a newer list, the kept segment is the user's.
    expect(rebase_edits(again, [seg(1, 'a'), seg(3, 'b editado'), seg(5, 'c outro')], [seg(1, 'a'), seg(3, 'b de volta'), seg(5, 'c outro')]))
      .toEqual([seg(1, 'a'), seg(3, 'b editado'), seg(5, 'c outro')]);
  });

  it('has no edits in a list equal to the one received', () => {
    expect(has_edits([seg(1, 'a')], [seg(1, 'a')])).toBe(false);
    expect(has_edits([seg(1, 'a')], [{ ...seg(1, 'a'), speaker: 'Ana' }])).toBe(true);
  });
});

describe('edit_choices', () => {
  const seg = (speaker: string, text: string): Segment => ({ start: 2, end: 3, speaker, channel: 'outros', text });
  const received = [seg('Outros', 'a')];
  const choice = (field: 'text' | 'speaker', theirs: string): SegmentChoice => ({ start: 2, channel: 'outros', field, theirs });
  const cases: [string, Segment, Segment[], SegmentChoice[]][] = [
    ['both changed the text, differently', seg('Outros', 'a mine'), [seg('Outros', 'a theirs')], [choice('text', 'a theirs')]],
    ['both changed the text alike', seg('Outros', 'b'), [seg('Outros', 'b')], []],
    ['the text mine, the speaker theirs', seg('Outros', 'a!'), [seg('Ana', 'a')], []],
    ['the speaker mine, the text theirs', seg('Bia', 'a'), [seg('Outros', 'b')], []],
    ['both renamed the speaker, differently', seg('Bia', 'a'), [seg('Ana', 'a')], [choice('speaker', 'Ana')]],
    ['both fields, both sides', seg('Bia', 'x'), [seg('Ana', 'y')], [choice('text', 'y'), choice('speaker', 'Ana')]],
    ['only the other writer changed it', seg('Outros', 'a'), [seg('Ana', 'b')], []],
    ['the segment gone from the newer list', seg('Outros', 'x'), [{ ...seg('Outros', 'y'), start: 9 }], []],
    ['another channel at the same start', seg('Outros', 'x'), [{ ...seg('Outros', 'y'), channel: 'voce' }], []],
  ];
  it.each(cases)('%s', (_name, mine, next, expected) => {
    expect(edit_choices(received, [mine], next)).toEqual(expected);
  });

  // After the first change the working copy holds the user's text on the other writer's list.
  const waiting = [choice('text', 'theirs')];
  const held = [seg('Outros', 'theirs')];
  const carried: [string, Segment, Segment[], SegmentChoice[]][] = [
    ['stays across a change of something else', seg('Outros', 'mine'), [seg('Ana', 'theirs')], waiting],
    ['gives way to a newer value of the other writer', seg('Outros', 'mine'), [seg('Outros', 'theirs 2')], [choice('text', 'theirs 2')]],
    ['goes once the newer list agrees with the user', seg('Outros', 'mine'), [seg('Outros', 'mine')], []],
    ['goes once the user typed the other text', seg('Outros', 'theirs'), held, []],
    ['goes with its segment', seg('Outros', 'mine'), [], []],
  ];
  it.each(carried)('a waiting choice %s', (_name, mine, next, expected) => {
    expect(edit_choices(held, [mine], next, waiting)).toEqual(expected);
  });
});

describe('apply_choice', () => {
  const seg: Segment = { start: 2, end: 3, speaker: 'Bia', channel: 'outros', text: 'minha versão ' };
  const text: SegmentChoice = { start: 2, channel: 'outros', field: 'text', theirs: ' a outra' };
  const speaker: SegmentChoice = { start: 2, channel: 'outros', field: 'speaker', theirs: 'Ana' };
  it.each([
    ['both texts, the user’s first', text, 'both', { text: 'minha versão a outra', speaker: 'Bia' }],
    ['the user’s text', text, 'mine', { text: 'minha versão ', speaker: 'Bia' }],
    ['the other text', text, 'other', { text: ' a outra', speaker: 'Bia' }],
    ['the user’s speaker when both are asked for', speaker, 'both', { text: 'minha versão ', speaker: 'Bia' }],
    ['the other speaker', speaker, 'other', { text: 'minha versão ', speaker: 'Ana' }],
  ] as const)('keeps %s', (_name, choice, pick, expected) => {
    expect(apply_choice(seg, choice, pick)).toEqual({ ...seg, ...expected });
  });

  it('settles every waiting choice of the window that goes, and only the segment each names', () => {
    const other: Segment = { ...seg, start: 5 };
    expect(settle_choices([seg, other], [text, speaker])).toEqual([{ ...seg, text: 'minha versão a outra' }, other]);
  });
});

describe('from_earlier_transcription', () => {
  const pieces = [
    { channel: 'outros', start: 1, end: 6, kept_earlier_text: true },
    { channel: 'voce', start: 1, end: 6 },  // missing, with nothing earlier kept
  ];
  const cases: [string, number, number, 'voce' | 'outros', boolean][] = [
    ['inside', 3, 4, 'outros', true],
    ['straddling its start', 0.5, 2.5, 'outros', true],
    ['an instant inside', 5, 5, 'outros', true],
    ['ending where it starts', 0, 1, 'outros', false],
    ['starting where it ends', 6, 7, 'outros', false],
    ['of another channel', 3, 4, 'voce', false],
  ];
  it.each(cases)('%s', (_name, start, end, channel, expected) => {
    expect(from_earlier_transcription({ start, end, channel, speaker: 'Ana', text: 'x' }, pieces)).toBe(expected);
  });
});

