import { describe, expect, it } from 'vitest';
import { textTables } from '.';

type Entry = unknown;

// Every entry of a table, by dotted path; lists are walked by index so their lengths must agree too.
function entries(table: Entry, prefix = ''): Map<string, Entry> {
  const found = new Map<string, Entry>();
  const walk = (value: Entry, path: string) => {
    if (value !== null && typeof value === 'object') {
      for (const [key, inner] of Object.entries(value)) walk(inner, path ? `${path}.${key}` : key);
    } else {
      found.set(path, value);
    }
  };
  walk(table, prefix);
  return found;
}

const pt = entries(textTables.pt);
const en = entries(textTables.en);
// The progress table translates the program's Portuguese lines: empty in pt by design.
const isProgress = (path: string) => path.startsWith('session.progress.');

describe('text tables', () => {
  it('gives every pt entry an English twin of the same kind', () => {
    const missing = [...pt.keys()].filter((path) => !en.has(path));
    expect(missing).toEqual([]);
    for (const [path, value] of pt) {
      const twin = en.get(path);
      expect(typeof twin, path).toBe(typeof value);
      if (typeof value === 'function') expect((twin as () => unknown).length, path).toBe(value.length);
    }
  });

  it('has no English entry without a pt twin, except the progress translations', () => {
    expect([...en.keys()].filter((path) => !pt.has(path) && !isProgress(path))).toEqual([]);
  });

  it('has the seven sections and no empty text', () => {
    expect(Object.keys(textTables.pt)).toEqual(['app', 'common', 'session', 'settings', 'sidebar', 'welcome', 'windows']);
    for (const table of [pt, en]) {
      for (const [path, value] of table) if (typeof value === 'string') expect(value.length, path).toBeGreaterThan(0);
    }
  });

  it('translates the eight progress lines into English only', () => {
    expect(Object.keys(textTables.pt.session.progress)).toEqual([]);
    expect(textTables.en.session.progress).toEqual({
      'Gravando…': 'Recording…',
      'Na fila para transcrição…': 'Queued for transcription…',
      'Na fila para transcrição (retomada)…': 'Queued for transcription (resumed)…',
      'Finalizando transcrição…': 'Finishing transcription…',
      'Transcrevendo (pode levar alguns minutos)…': 'Transcribing (may take a few minutes)…',
      'Pronto.': 'Done.',
      'Falhou.': 'Failed.',
      'Interrompida.': 'Interrupted.',
    });
  });
});

describe('text-making entries', () => {
  const { pt: p, en: e } = textTables;
  it.each([
    ['participants 1', p.session.view.participants(1), e.session.view.participants(1), '1 participante', '1 participant'],
    ['participants 3', p.session.view.participants(3), e.session.view.participants(3), '3 participantes', '3 participants'],
    ['segments 0', p.session.transcript.segments(0), e.session.transcript.segments(0), '0 trechos', '0 segments'],
    ['inFiles 1', p.settings.storage.recordings.inFiles(1), e.settings.storage.recordings.inFiles(1), 'em 1 gravação', 'in 1 recording'],
    ['inFiles 4', p.settings.storage.recordings.inFiles(4), e.settings.storage.recordings.inFiles(4), 'em 4 gravações', 'in 4 recordings'],
    ['dayLabel', p.common.dayLabel('Seg', 5, 'jan'), e.common.dayLabel('Mon', 5, 'Jan'), 'Seg, 5 de jan', 'Mon, Jan 5'],
    ['deleteTitle', p.sidebar.folderNav.deleteTitle('Q3'), e.sidebar.folderNav.deleteTitle('Q3'),
      'Excluir a pasta "Q3"?', 'Delete folder "Q3"?'],
    ['copyLabel', p.settings.integrations.mcp.copyLabel(p.settings.integrations.mcp.addressLabel),
      e.settings.integrations.mcp.copyLabel(e.settings.integrations.mcp.addressLabel), 'Copiar endereço', 'Copy address'],
    ['segmentLabel', p.session.transcript.segmentLabel('Você', '01:05'), e.session.transcript.segmentLabel('You', '01:05'),
      'Trecho de Você em 01:05', 'Segment by You at 01:05'],
    ['update', p.app.update.available('0.2.4'), e.app.update.available('0.2.4'), 'orlavine 0.2.4 disponível.', 'orlavine 0.2.4 available.'],
    ['startError', p.app.recording.startError('x'), e.app.recording.startError('x'),
      'Não foi possível iniciar a gravação: x', 'Could not start recording: x'],
  ])('%s', (_name, inPt, inEn, wantPt, wantEn) => {
    expect(inPt).toBe(wantPt);
    expect(inEn).toBe(wantEn);
  });

  it.each([
    [1, false, false, 'Transcrição com 1 fala. Sem áudio.', 'Transcript with 1 line. No audio.'],
    [12, false, true, 'Transcrição com 12 falas e notas privadas. Sem áudio.', 'Transcript with 12 lines and private notes. No audio.'],
    [12, true, false, 'Transcrição com 12 falas e resumo. Sem áudio.', 'Transcript with 12 lines and summary. No audio.'],
    [3, true, true, 'Transcrição com 3 falas, resumo e notas privadas. Sem áudio.',
      'Transcript with 3 lines, summary and private notes. No audio.'],
  ])('import contents of %s lines, summary %s, notes %s', (count, summary, notes, wantPt, wantEn) => {
    expect(p.app.importConfirm.contents(count, summary, notes)).toBe(wantPt);
    expect(e.app.importConfirm.contents(count, summary, notes)).toBe(wantEn);
  });
});
