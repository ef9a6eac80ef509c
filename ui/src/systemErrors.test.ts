import { describe, expect, it } from 'vitest';
import { textTables } from './i18n';
import { captureErrorText, userErrorText } from './systemErrors';

const { pt, en } = textTables;
type Key = keyof typeof pt.common.systemErrors;

describe('userErrorText', () => {
  // The texts as the program sends them: its context, then the HTTP library's own words, from its
  // error buffer or, when that is empty, its short wording of the code.
  it.each<[string, Key]>([
    ['Não foi possível falar com o servidor do orlavine: Could not resolve host: api.orlavine.example', 'noConnection'],
    ['Could not reach the Orlavine server: Couldn\'t resolve host name', 'noConnection'],
    ['trocar o código de login: Could not resolve proxy: proxy.local', 'noConnection'],
    ['Não foi possível falar com o servidor do orlavine: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server', 'noConnection'],
    ['exchange the sign-in code: Could not connect to server', 'noConnection'],
    ['Não foi possível falar com o servidor do orlavine: Connection timed out after 10001 milliseconds', 'timedOut'],
    ['Could not reach the Orlavine server: Operation timed out after 30000 milliseconds with 0 bytes received', 'timedOut'],
    ['trocar o código de login: Resolving timed out after 5000 milliseconds', 'timedOut'],
    ['Could not reach the Orlavine server: Timeout was reached', 'timedOut'],
    ['Não foi possível falar com o servidor do orlavine: SSL certificate problem: certificate has expired', 'insecure'],
    ['Could not reach the Orlavine server: SSL: no alternative certificate subject name matches target host name \'x\'', 'insecure'],
    ['trocar o código de login: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to api:443', 'insecure'],
    ['Could not reach the Orlavine server: SSL connect error', 'insecure'],
    ['Could not reach the Orlavine server: SSL peer certificate or SSH remote key was not OK', 'insecure'],
    ['Não foi possível falar com o servidor do orlavine: Recv failure: Connection reset by peer', 'dropped'],
    ['Could not reach the Orlavine server: Empty reply from server', 'dropped'],
    ['trocar o código de login: transfer closed with 12 bytes remaining to read', 'dropped'],
    ['salvar transcrição: No space left on device (os error 28)', 'diskFull'],
    // Every error number of the table the tray reads too.
    ['salvar transcrição: Disk quota exceeded (os error 122)', 'diskFull'],
    ['salvar nota: Operation not permitted (os error 1)', 'noPermission'],
    ['salvar nota: Permission denied (os error 13)', 'noPermission'],
    ['salvar nota: Read-only file system (os error 30)', 'readOnly'],
    ['ler transcrição: Input/output error (os error 5)', 'inputOutput'],
    // The system's opener refused the sign-in or a page of the service: its words are the system's.
    ['abrir o navegador: Failed to execute child process “xdg-open” (No such file or directory)', 'noBrowser'],
    ['open the browser: Operation not supported', 'noBrowser'],
  ])('%s', (text, key) => {
    expect(userErrorText(text, pt)).toBe(pt.common.systemErrors[key]);
    expect(userErrorText(text, en)).toBe(en.common.systemErrors[key]);
  });

  // The program's own sentences, and names that only look like the library's words, stay as they are.
  it.each([
    'Nenhum login em andamento. Clique em Entrar de novo.',
    'Sign-in link does not match this request. Click Sign In again.',
    'O servidor do orlavine respondeu 503 Service Unavailable',
    'trocar o código de login: o servidor não devolveu o token',
    'renomear pasta "Timeout was reached by SSL team": nome repetido',
    'a pasta Failed to connect to clientes já existe',
    'salvar nota: Bad file descriptor (os error 9)',
    'renomear pasta "abrir o navegador: x": nome repetido',
  ])('%s is kept', (text) => {
    expect(userErrorText(text, pt)).toBe(text);
    expect(userErrorText(text, en)).toBe(text);
  });
});

describe('userErrorText of what a meeting keeps', () => {
  type ProgramKey = keyof typeof pt.common.programErrors;
  const NOT_SIGNED_IN = 'Entre na sua conta orlavine para transcrever e resumir.';
  const NO_AUDIO_PT = "Nenhum áudio capturado. No macOS, isto costuma ser falta de autorização do app em 'Ajustes do Sistema > Privacidade e Segurança > Microfone' (ou 'Gravação da Tela' pro áudio do sistema). Reveja as permissões e reabra o app.";
  const NO_AUDIO_EN = 'No audio captured. On macOS, this is usually a missing app permission in System Settings > Privacy & Security > Microphone (or Screen Recording for system audio). Check the permissions and restart the app.';

  // The program's texts as a failed transcription stores them, in the language of that moment (or
  // in Portuguese only), shown in the window's.
  it.each<[string, ProgramKey]>([
    [NOT_SIGNED_IN, 'notSignedIn'],
    [NO_AUDIO_PT, 'noAudio'],
    [NO_AUDIO_EN, 'noAudio'],
    ['Sessão interrompida sem áudio recuperável.', 'interrupted'],
    ['Session interrupted with no recoverable audio.', 'interrupted'],
    ["canal 'voce': limite de uso atingido (libera em 3600s): Too many requests, slow down", 'rateLimited'],
    ['limite de uso atingido (libera em 60s): ', 'rateLimited'],
    ["canal 'outros': orlavine API: falha após 3 tentativas - HTTP 429 Too Many Requests: slow down", 'rateLimited'],
  ])('%s', (text, key) => {
    expect(userErrorText(text, pt)).toBe(pt.common.programErrors[key]);
    expect(userErrorText(text, en)).toBe(en.common.programErrors[key]);
  });

  it('says both languages of the program texts it knows', () => {
    expect(pt.common.programErrors.notSignedIn).toBe(NOT_SIGNED_IN);
    expect(en.common.programErrors.notSignedIn).toBe('Sign in to your orlavine account to transcribe and summarize.');
    expect(pt.common.programErrors.noAudio).toBe(NO_AUDIO_PT);
    expect(en.common.programErrors.noAudio).toBe(NO_AUDIO_EN);
    expect(en.common.programErrors.interrupted).toBe('Session interrupted with no recoverable audio.');
  });

  // A request the program tried several times ends with the last failure's words after its own.
  it.each<[string, Key]>([
    ["canal 'voce': orlavine API: falha após 3 tentativas - Could not resolve host: api.orlavine.example", 'noConnection'],
    ['orlavine API: falha após 3 tentativas - Operation timed out after 120000 milliseconds with 0 bytes received', 'timedOut'],
    ["canal 'outros': orlavine API: falha após 3 tentativas - ler corpo da resposta: Recv failure: Connection reset by peer", 'dropped'],
  ])('%s', (text, key) => {
    expect(userErrorText(text, pt)).toBe(pt.common.systemErrors[key]);
    expect(userErrorText(text, en)).toBe(en.common.systemErrors[key]);
  });

  // The service's own answers, the program's texts with more around them, and names that only
  // contain the program's words stay as they are.
  it.each([
    "canal 'voce': orlavine API: HTTP 401 Unauthorized: Invalid token",
    "canal 'voce': preparar áudio do canal 'voce': gravação mais curta que o pedaço",
    `${NOT_SIGNED_IN} `,
    `salvar: ${NO_AUDIO_EN}`,
    'renomear pasta "limite de uso atingido (libera em 5s)": nome repetido',
    'a pasta HTTP 429 já existe',
  ])('%s is kept', (text) => {
    expect(userErrorText(text, pt)).toBe(text);
    expect(userErrorText(text, en)).toBe(text);
  });
});

describe('captureErrorText', () => {
  it.each<[string, 'mic' | 'system', Key]>([
    ['Nenhum dispositivo de entrada (microfone) encontrado.', 'mic', 'micMissing'],
    ['Timeout aguardando inicialização do microfone.', 'mic', 'micSilent'],
    ['Timeout waiting for microphone initialization.', 'mic', 'micSilent'],
    ['default_input_config: pa_simple_new: Connection refused', 'mic', 'micUnavailable'],
    ['build_input_stream: Device or resource busy', 'mic', 'micUnavailable'],
    ['sample format u24 not supported', 'mic', 'micUnavailable'],
    ['criar arquivo de áudio: No space left on device (os error 28)', 'mic', 'diskFull'],
    ['criar arquivo de áudio: Permission denied (os error 13)', 'system', 'noPermission'],
    // An error number with no sentence of its own is still the audio system's failure.
    ['abrir fluxo: Broken pipe (os error 32)', 'mic', 'micUnavailable'],
    ['Timeout aguardando inicialização do loopback WASAPI.', 'system', 'systemAudioUnavailable'],
    ['pa_simple_new: No such entity', 'system', 'systemAudioUnavailable'],
  ])('%s (%s)', (text, channel, key) => {
    expect(captureErrorText(text, channel, pt)).toBe(pt.common.systemErrors[key]);
    expect(captureErrorText(text, channel, en)).toBe(en.common.systemErrors[key]);
  });
});
