import { describe, expect, it, vi } from 'vitest';
import {
  formatClock, formatDayLabel, formatDuration, formatSize, formatTime, parse_session_id_date,
  shortcutLabel, startRecordingWarning, translate_progress,
} from './format';
import { textTables } from './i18n';
import { languageFromBrowser } from './stores/language';

const { pt, en } = textTables;

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [-5, '00:00'],
    [9.99, '00:09'],
    [309, '05:09'],
    [3599.9, '59:59'],
    [3600, '1:00:00'],
    [3909, '1:05:09'],
    [36000 + 61, '10:01:01'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '1 min', '1 min'],
    [20, '1 min', '1 min'],
    [29, '1 min', '1 min'],
    [90, '2 min', '2 min'],
    [3569, '59 min', '59 min'],
    [3570, '1 h', '1 hr'],
    [3600, '1 h', '1 hr'],
    [3660, '1 h 1 min', '1 hr 1 min'],
    [2 * 3600 + 25 * 60, '2 h 25 min', '2 hr 25 min'],
  ])('%s s reads %s / %s', (seconds, inPt, inEn) => {
    expect(formatDuration(seconds, pt)).toBe(inPt);
    expect(formatDuration(seconds, en)).toBe(inEn);
  });
});

describe('formatSize', () => {
  it.each([
    [0, '0 B', '0 B'],
    [1023, '1.023 B', '1,023 B'],
    [1024, '1 KB', '1 KB'],
    [1536, '1,5 KB', '1.5 KB'],
    [10240, '10 KB', '10 KB'],
    [10 * 1024 - 1, '10 KB', '10 KB'],
    [1.25 * 1024 ** 2, '1,3 MB', '1.3 MB'],
    [3 * 1024 ** 3, '3 GB', '3 GB'],
    [2048 * 1024 ** 4, '2.048 TB', '2,048 TB'],
  ])('%s bytes read %s / %s', (bytes, inPt, inEn) => {
    expect(formatSize(bytes, pt)).toBe(inPt);
    expect(formatSize(bytes, en)).toBe(inEn);
  });
});

describe('parse_session_id_date', () => {
  it('reads the local start time from a meeting id', () => {
    const date = parse_session_id_date('20250105-143009-123');
    expect([date.getFullYear(), date.getMonth(), date.getDate(), date.getHours(), date.getMinutes(), date.getSeconds()])
      .toEqual([2025, 0, 5, 14, 30, 9]);
  });

  it.each(['', 'reuniao', '2025-01-05', '20250105143009'])('gives the present moment for %j', (id) => {
    const before = Date.now();
    const time = parse_session_id_date(id).getTime();
    expect(time).toBeGreaterThanOrEqual(before);
    expect(time).toBeLessThanOrEqual(Date.now());
  });
});

describe('formatDayLabel', () => {
  const now = new Date(2025, 11, 13, 0, 5); // Saturday, 13 Dec, a few minutes after midnight
  it.each([
    [new Date(2025, 11, 13, 23, 59), 'Hoje', 'Today'],
    [new Date(2025, 11, 12, 23, 58), 'Ontem', 'Yesterday'],
    [new Date(2025, 11, 11, 9, 0), 'Qui, 11 de dez', 'Thu, Dec 11'],
    [new Date(2025, 0, 5, 9, 0), 'Dom, 5 de jan', 'Sun, Jan 5'],
    [new Date(2024, 11, 13, 9, 0), 'Sex, 13 de dez', 'Fri, Dec 13'],
  ])('%s', (date, inPt, inEn) => {
    expect(formatDayLabel(date, pt, now)).toBe(inPt);
    expect(formatDayLabel(date, en, now)).toBe(inEn);
  });

  it('counts yesterday across a month boundary', () => {
    expect(formatDayLabel(new Date(2025, 1, 28, 22, 0), en, new Date(2025, 2, 1, 8, 0))).toBe('Yesterday');
  });
});

describe('formatTime', () => {
  it('uses the locale of the interface language with two-digit hour and minute', () => {
    const date = new Date(2025, 0, 5, 19, 45);
    expect(formatTime(date, pt)).toBe('19:45');
    expect(formatTime(date, en)).toMatch(/^07:45\sPM$/u);
    expect(formatTime(new Date(2025, 0, 5, 7, 5), pt)).toBe('07:05');
  });

  it('makes one formatter per language for a whole list, not one per meeting', () => {
    // A sidebar of hundreds of meetings formats every start time on every poll.
    const made = vi.spyOn(Intl, 'DateTimeFormat');
    const toLocale = vi.spyOn(Date.prototype, 'toLocaleTimeString');
    try {
      for (let i = 0; i < 500; i++) {
        formatTime(new Date(2025, 0, 5, i % 24, i % 60), pt);
        formatTime(new Date(2025, 0, 5, i % 24, i % 60), en);
      }
      expect(made.mock.calls.length + toLocale.mock.calls.length).toBeLessThanOrEqual(2);
      expect(formatTime(new Date(2025, 0, 5, 9, 7), pt)).toBe('09:07');
    } finally {
      made.mockRestore();
      toLocale.mockRestore();
    }
  });
});

describe('startRecordingWarning', () => {
  const base = { id: 'x', title: 't', state: 'recording' as const };
  it.each([
    [{ mic_started: true, system_started: true, mic_error: null, system_error: null }, null, null],
    // The program's own Portuguese text is not shown in the English window.
    [{ mic_started: false, system_started: true, mic_error: 'Nenhum dispositivo de entrada (microfone) encontrado.', system_error: null },
      'Microfone não iniciou: Nenhum microfone foi encontrado. Conecte um microfone e comece uma nova gravação.',
      'Microphone did not start: No microphone was found. Connect a microphone and start a new recording.'],
    [{ mic_started: false, system_started: true, mic_error: 'sem dispositivo', system_error: null },
      `Microfone não iniciou: ${pt.common.systemErrors.micUnavailable}`, `Microphone did not start: ${en.common.systemErrors.micUnavailable}`],
    [{ mic_started: true, system_started: false, mic_error: null, system_error: 'loopback' },
      `Áudio do sistema não iniciou: ${pt.common.systemErrors.systemAudioUnavailable}`,
      `System audio did not start: ${en.common.systemErrors.systemAudioUnavailable}`],
    // Both failed: only the microphone is reported.
    [{ mic_started: false, system_started: false, mic_error: 'a', system_error: 'b' },
      `Microfone não iniciou: ${pt.common.systemErrors.micUnavailable}`, `Microphone did not start: ${en.common.systemErrors.micUnavailable}`],
    // A channel that was not asked for has no error text and warns nothing.
    [{ mic_started: false, system_started: true, mic_error: null, system_error: null }, null, null],
  ])('%j', (fields, inPt, inEn) => {
    expect(startRecordingWarning({ ...base, ...fields }, pt)).toBe(inPt);
    expect(startRecordingWarning({ ...base, ...fields }, en)).toBe(inEn);
  });
});

describe('translate_progress', () => {
  it.each([
    ['Transcrevendo (pode levar alguns minutos)…', 'Transcribing (may take a few minutes)…'],
    ['Na fila para transcrição (retomada)…', 'Queued for transcription (resumed)…'],
    ['Pronto.', 'Done.'],
    ['Transcrevendo canal 2/3…', 'Transcrevendo canal 2/3…'],
    ['constructor', 'constructor'],
  ])('%s', (progress, inEn) => {
    expect(translate_progress(progress, en.session.progress)).toBe(inEn);
    expect(translate_progress(progress, pt.session.progress)).toBe(progress);
  });
});

describe('languageFromBrowser', () => {
  it.each([
    ['pt-BR', 'pt'], ['pt-PT', 'pt'], ['PT', 'pt'], ['en-GB', 'en'], ['es-ES', 'en'], ['', 'en'], [undefined, 'en'],
  ])('%s gives %s', (browser, language) => {
    expect(languageFromBrowser(browser)).toBe(language);
  });
});

it('shortcutLabel puts Ctrl before the key', () => {
  expect(shortcutLabel('B', '+')).toBe('Ctrl+B');
  expect(shortcutLabel('K', ' ')).toBe('Ctrl K');
});
