import type { TextTable } from './i18n';
import osErrors from './i18n/systemErrors.json';
import programErrors from './i18n/programErrors.json';

// The program passes some failures on with the operating system's own words at the end, in
// English ("salvar transcrição: No space left on device (os error 28)"): the window says those in
// its language, as what the user can do about them. The program's log keeps the technical text.
// A request to the server that failed ends the same way with the HTTP library's own words
// ("Não foi possível falar com o servidor do orlavine: Could not resolve host: …"); a browser
// that did not open, the opener's ("abrir o navegador: Failed to execute child process …"); and a
// channel that did not start names the audio system's call ("pa_simple_new: Connection refused").
// A meeting whose transcription failed keeps the program's own text in its files, in the language
// of that moment or in Portuguese only ("Entre na sua conta orlavine para transcrever e resumir."):
// the window says the ones it knows in its language, and any other as it is.

/** The error number the text ends with, as the program writes it: "(os error 28)". */
const OS_ERROR = /\(os error (\d+)\)\s*$/;

/** Each error number's sentence, from the table the program's tray reads too. */
const OS_ERROR_KEYS = new Map<number, keyof typeof osErrors>(
  (Object.keys(osErrors) as Array<keyof typeof osErrors>).flatMap((key) =>
    Object.values(osErrors[key].codes).map((code): [number, keyof typeof osErrors] => [code, key])),
);

type ProgramErrorKey = keyof TextTable['common']['programErrors'];
/**
 * An entry of the program's texts: without `starts`, its two texts are the program's own, either of
 * which a meeting may keep; with it, they are the window's sentences for a cause that begins so.
 */
type ProgramError = { pt: string; en: string; starts?: string[] };
const PROGRAM_ERRORS = Object.entries(programErrors) as Array<[ProgramErrorKey, ProgramError]>;

/** The program's whole texts, in either language, by their entry. */
const PROGRAM_TEXTS = new Map<string, ProgramErrorKey>(
  PROGRAM_ERRORS.flatMap(([key, entry]): Array<[string, ProgramErrorKey]> =>
    (entry.starts ? [] : [[entry.pt, key], [entry.en, key]])),
);

// Where a cause starts in the program's texts: at the start, after a context's ": ", or after
// the words the program puts before the last failure of a request it tried several times
// ("falha após 3 tentativas - Could not resolve host: …").
const CAUSE = String.raw`(?:^|: |falha após \d+ tentativas - )`;
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The program's texts that begin a cause, by their entry. */
const PROGRAM_STARTS: ReadonlyArray<[RegExp, ProgramErrorKey]> = PROGRAM_ERRORS.flatMap(([key, entry]) =>
  (entry.starts ?? []).map((start): [RegExp, ProgramErrorKey] => [new RegExp(CAUSE + escaped(start)), key]));

/** The sentence the window shows for an error text: a known failure in the window's language, else the text. */
export function userErrorText(text: string, t: TextTable): string {
  const whole = PROGRAM_TEXTS.get(text);
  if (whole) return t.common.programErrors[whole];
  for (const [pattern, key] of PROGRAM_STARTS) {
    if (pattern.test(text)) return t.common.programErrors[key];
  }
  const network = networkError(text, t);
  if (network) return network;
  if (NO_BROWSER.test(text)) return t.common.systemErrors.noBrowser;
  const match = OS_ERROR.exec(text);
  if (!match) return text;
  const key = OS_ERROR_KEYS.get(Number(match[1]));
  return key ? t.common.systemErrors[key] : text;
}

// The HTTP library's texts, each where a cause starts: its own error buffer's wording and its
// short wording for the same code.
type SystemErrorKey = keyof TextTable['common']['systemErrors'];
const NETWORK_ERRORS: ReadonlyArray<[RegExp, SystemErrorKey]> = ([
  [String.raw`(?:Could not resolve (?:host|proxy)|Couldn't resolve (?:host|proxy)|Failed to connect to |Could(?: not|n't) connect to server)`, 'noConnection'],
  [String.raw`(?:(?:Connection|Operation|Resolving) timed out after |Timeout was reached)`, 'timedOut'],
  [String.raw`(?:(?:SSL|TLS|OpenSSL|schannel)\b|Peer certificate|SSL peer certificate)`, 'insecure'],
  [String.raw`(?:Recv failure|Send failure|Failure when receiving data|Failed sending data|Empty reply from server|transfer closed with )`, 'dropped'],
] as const).map(([words, key]) => [new RegExp(CAUSE + words), key]);

function networkError(text: string, t: TextTable): string | null {
  for (const [pattern, key] of NETWORK_ERRORS) {
    if (pattern.test(text)) return t.common.systemErrors[key];
  }
  return null;
}

// The program's text, in either language, for a page of the service the system's opener did not
// open, followed by the opener's own words (in the system's language; the program logs them).
const NO_BROWSER = /^(?:abrir o navegador|open the browser): /;

// The program's own texts for a microphone it found none of, or that never answered, in either language.
const NO_MIC = /Nenhum dispositivo de entrada \(microfone\) encontrado/;
const MIC_SILENT = /Timeout (?:aguardando inicialização|waiting for microphone initialization)/;

/**
 * The sentence for a channel that did not start: every cause the audio system gives is the
 * system's, in English or the program's language, so none is shown as it is.
 */
export function captureErrorText(text: string, channel: 'mic' | 'system', t: TextTable): string {
  if (OS_ERROR.test(text)) {
    const said = userErrorText(text, t);
    if (said !== text) return said;
  }
  const errors = t.common.systemErrors;
  if (channel === 'system') return errors.systemAudioUnavailable;
  if (NO_MIC.test(text)) return errors.micMissing;
  if (MIC_SILENT.test(text)) return errors.micSilent;
  return errors.micUnavailable;
}
