import type { TextTable } from './i18n';
import osErrors from './i18n/systemErrors.json';

// The program passes some failures on with the operating system's own words at the end, in
// English ("salvar transcrição: No space left on device (os error 28)"): the window says those in
// its language, as what the user can do about them. The program's log keeps the technical text.
// A request to the server that failed ends the same way with the HTTP library's own words
// ("Não foi possível falar com o servidor do orlavine: Could not resolve host: …"); a browser
// that did not open, the opener's ("abrir o navegador: Failed to execute child process …"); and a
// channel that did not start names the audio system's call ("pa_simple_new: Connection refused").

/** The error number the text ends with, as the program writes it: "(os error 28)". */
const OS_ERROR = /\(os error (\d+)\)\s*$/;

/** Each error number's sentence, from the table the program's tray reads too. */
const OS_ERROR_KEYS = new Map<number, keyof typeof osErrors>(
  (Object.keys(osErrors) as Array<keyof typeof osErrors>).flatMap((key) =>
    Object.values(osErrors[key].codes).map((code): [number, keyof typeof osErrors] => [code, key])),
);

/** The sentence the window shows for an error text: a known system failure in the window's language, else the text. */
export function userErrorText(text: string, t: TextTable): string {
  const network = networkError(text, t);
  if (network) return network;
  if (NO_BROWSER.test(text)) return t.common.systemErrors.noBrowser;
  const match = OS_ERROR.exec(text);
  if (!match) return text;
  const key = OS_ERROR_KEYS.get(Number(match[1]));
  return key ? t.common.systemErrors[key] : text;
}

// The HTTP library's texts, each at the start of the error or of one of its contexts' causes
// (after ": "): its own error buffer's wording and its short wording for the same code.
const NETWORK_ERRORS: ReadonlyArray<[RegExp, keyof TextTable['common']['systemErrors']]> = [
  [/(?:^|: )(?:Could not resolve (?:host|proxy)|Couldn't resolve (?:host|proxy)|Failed to connect to |Could(?: not|n't) connect to server)/, 'noConnection'],
  [/(?:^|: )(?:(?:Connection|Operation|Resolving) timed out after |Timeout was reached)/, 'timedOut'],
  [/(?:^|: )(?:SSL|TLS|OpenSSL|schannel)\b|(?:^|: )(?:Peer certificate|SSL peer certificate)/, 'insecure'],
  [/(?:^|: )(?:Recv failure|Send failure|Failure when receiving data|Failed sending data|Empty reply from server|transfer closed with )/, 'dropped'],
];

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
