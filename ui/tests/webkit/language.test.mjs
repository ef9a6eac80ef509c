// The window says the program's own failure texts a meeting keeps in its files in the window's
// language, in WebKitGTK: the program writes some in Portuguese only, and others in the language
// of the moment they were written, which need not be the window's now. A failure shown when the
// user changes the window's language follows it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fails, fakeProgram } from '../browser/fake-program.mjs';
import { idAt } from './library.mjs';
import { untilInPage, webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });
const until = (test, ...args) => untilInPage(env.webkit, test, ...args);
/** Clicks the button with that text or label. */
const press = (label) => env.webkit.run((l) => [...document.querySelectorAll('button')]
  .find((b) => b.textContent.trim() === l || b.getAttribute('aria-label') === l).click(), label);

const NOT_SIGNED_IN = 'Entre na sua conta orlavine para transcrever e resumir.';
const NO_AUDIO_PT = "Nenhum áudio capturado. No macOS, isto costuma ser falta de autorização do app em 'Ajustes do Sistema > Privacidade e Segurança > Microfone' (ou 'Gravação da Tela' pro áudio do sistema). Reveja as permissões e reabra o app.";
const NO_AUDIO_EN = 'No audio captured. On macOS, this is usually a missing app permission in System Settings > Privacy & Security > Microphone (or Screen Recording for system audio). Check the permissions and restart the app.';
const RATE_LIMITED = "canal 'voce': limite de uso atingido (libera em 3600s): Too many requests";

/** Failed meetings of today, one an hour back from 18:00, each with its stored error. */
function failedMeetings(errors) {
  const today = new Date();
  return errors.map((error, i) => ({
    id: idAt(new Date(today.getFullYear(), today.getMonth(), today.getDate(), 18 - i, 0)),
    title: `Reunião ${i + 1}`,
    state: 'error',
    progress: 'Falhou.',
    error,
    duration_seconds: 600,
  }));
}

describe('the program\'s stored failure texts in the window\'s language, in WebKitGTK', { timeout: 600_000 }, () => {
  for (const [language, said, notSaid] of [
    ['en', ['Sign in to your orlavine account to transcribe and summarize.', NO_AUDIO_EN,
      "The orlavine service reached your account's usage limit. Wait a while and try again."],
    /Entre na sua conta|Nenhum áudio|limite de uso|Falhou/],
    ['pt', [NOT_SIGNED_IN, NO_AUDIO_PT, 'O serviço do orlavine atingiu o limite de uso da sua conta. Espere um pouco e tente de novo.'],
      /Sign in to|No audio captured|Too many requests|Failed/],
  ]) {
    it(`shows a transcription's stored failure in ${language}`, async () => {
      // Written while the window was in Portuguese, in English, and by the service's refusal.
      const sessions = failedMeetings([NOT_SIGNED_IN, language === 'en' ? NO_AUDIO_PT : NO_AUDIO_EN, RATE_LIMITED]);
      env.server.use(fakeProgram({ sessions }));
      await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': language, 'orlavine.theme': 'light' } }));
      await until(() => document.querySelector('[data-folder-nav]') !== null);
      for (const [i, session] of sessions.entries()) {
        await env.webkit.click(`button[data-session-id="${session.id}"]`);
        await until((s) => document.querySelector('[data-session-page] [data-testid="error-card"] p')?.textContent === s, said[i]);
        const text = await env.webkit.run(() => document.querySelector('[data-session-page]').innerText);
        assert.doesNotMatch(text, notSaid, text);
      }
    });
  }

  it('says the account\'s failure in the language the user switches to', async () => {
    const program = fakeProgram({ sessions: [] });
    program.override.account_details = fails('Não foi possível falar com o servidor do orlavine: Could not resolve host: api.orlavine.example');
    env.server.use(program);
    await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': 'light' } }));
    await until(() => document.querySelector('[data-folder-nav]') !== null);
    const alert = (s) => until((text) => document.querySelector('[data-testid=settings-page] [role="alert"]')?.textContent === text, s);
    await press('Configurações');
    await alert('Não deu para falar com o servidor. Confira a conexão com a internet e tente de novo.');
    await press('English');
    await alert('Could not reach the server. Check your internet connection and try again.');
  });

  it('says a setting\'s failure in the language the user switches to', async () => {
    const program = fakeProgram({ sessions: [] });
    program.override.set_transcription_language = fails('salvar config.yaml: No space left on device (os error 28)');
    env.server.use(program);
    await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': 'light' } }));
    await until(() => document.querySelector('[data-folder-nav]') !== null);
    await press('Configurações');
    await until(() => document.querySelector('[data-testid=settings-page] [role="radiogroup"]') !== null);
    // The meeting language's "English", then the window's.
    const choose = (group, label) => env.webkit.run((g, l) => [...document.querySelectorAll(`[role="radiogroup"][aria-label="${g}"] button`)]
      .find((b) => b.textContent.trim() === l).click(), group, label);
    const pickerSays = (s) => until((text) => [...document.querySelectorAll('[data-testid=settings-page] [role="radiogroup"] + p[role="alert"]')]
      .some((p) => p.textContent === text), s);
    await choose('Idioma das reuniões', 'English');
    await pickerSays('O disco está cheio. Libere espaço e tente de novo.');
    await choose('Idioma', 'English');
    await pickerSays('The disk is full. Free up some space and try again.');
  });
});
