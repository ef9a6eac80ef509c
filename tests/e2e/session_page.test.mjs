// The meeting page on the real dispatcher through the test host: a fixture meeting with two WAV
// recordings plays and seeks through the audio route, a transcript edit reaches the disk, and an
// exported package imports back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBrowser } from './browser.mjs';
import { startHost } from './host.mjs';

const ID = '20250105-143000-123';
let host;
let browser;
let dataDir;
const scratch = mkdtempSync(join(tmpdir(), 'orlavine-e2e-session-'));

before(async () => {
  host = await startHost({ ORLAVINE_TEST_HOST_EMAIL: 'ana@example.com' });
  browser = await openBrowser();
  const page = await browser.context.newPage();
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=main`);
  await page.waitForFunction(() => window.__ORLAVINE__ !== undefined);
  dataDir = await page.evaluate((id) => window.__ORLAVINE__.invoke('put_meeting', { id, seconds: 20 }), ID);
  await page.close();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

async function meetingPage() {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'language', { get: () => 'pt-BR' });
    Object.defineProperty(navigator, 'languages', { get: () => ['pt-BR'] });
  });
  const audio = [];
  page.on('response', (response) => {
    if (response.url().includes('/orlavine-audio/')) {
      audio.push({ url: response.url(), status: response.status(), range: response.request().headers().range ?? null });
    }
  });
  // The meeting is opened as a user opens it: from the sidebar of the main window.
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=main`);
  await page.locator(`[data-session-id="${ID}"]`).click();
  await page.getByTestId('session-page').waitFor();
  return { page, audio };
}

const mediaTime = (page) => page.evaluate(() => document.querySelector('audio[data-channel="voce"]')?.currentTime ?? -1);

test('the page plays the recording and seeks with a byte range', async () => {
  const { page, audio } = await meetingPage();
  const play = page.getByRole('button', { name: 'Tocar gravação' });
  await play.waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="audio-player"] button').disabled);
  await play.click();
  await page.getByRole('button', { name: 'Pausar' }).waitFor();
  await page.waitForFunction(() => document.querySelector('audio[data-channel="voce"]').currentTime > 0.3);
  await page.getByRole('button', { name: 'Pausar' }).click();

  const box = await page.getByTestId('waveform').boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  await page.waitForFunction(() => document.querySelector('audio[data-channel="voce"]').currentTime > 14);
  const at = await mediaTime(page);
  assert.ok(at > 14 && at < 16, `sought to ${at}`);
  assert.ok(audio.length > 0, 'the recordings came through the audio route');
  assert.ok(audio.some((r) => r.status === 206), JSON.stringify(audio));
  assert.ok(audio.every((r) => r.status === 200 || r.status === 206), JSON.stringify(audio));
  await page.close();
});

test('an edited transcript is on disk, and the exported package imports back', async () => {
  const { page } = await meetingPage();
  await page.getByRole('button', { name: 'Transcrição', exact: true }).click();
  const outros = page.getByRole('textbox', { name: 'Trecho de Outros em 00:03' });
  await outros.fill('Vamos usar o Kubernetes amanhã.');
  await page.getByRole('button', { name: 'Salvar alterações' }).click();
  const dialog = page.getByRole('dialog', { name: 'Guardar estas correções?' });
  await dialog.getByRole('button', { name: 'Guardar selecionadas' }).click();
  await dialog.waitFor({ state: 'detached' });

  const stored = JSON.parse(readFileSync(join(dataDir, 'transcripts', `${ID}.json`), 'utf8'));
  assert.equal(stored[1].text, 'Vamos usar o Kubernetes amanhã.');
  assert.equal(stored[0].text, 'Bom dia, vamos começar.');

  const result = await page.evaluate(async ([id, path]) => {
    const b = window.__ORLAVINE__;
    const corrections = await b.invoke('get_corrections');
    await b.invoke('export_meeting', { id, path });
    const imported = await b.invoke('import_meeting', { path });
    const detail = await b.invoke('get_session', { id: imported.id });
    return { corrections, imported, detail };
  }, [ID, join(scratch, 'reuniao.orla')]);
  assert.equal(result.corrections.kubernets, 'Kubernetes');
  assert.notEqual(result.imported.id, ID);
  assert.equal(result.detail.title, 'Reunião de teste');
  assert.deepEqual(result.detail.segments.map((s) => s.text), stored.map((s) => s.text));
  assert.match(result.detail.summary, /Enviar proposta/);
  await page.close();
});
