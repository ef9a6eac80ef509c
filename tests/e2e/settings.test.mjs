// The settings page against the real dispatcher through the test host: what the page changes lands
// in the data folder (settings.local.json, corrections.json, the recordings folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, writeFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { openBrowser } from './browser.mjs';
import { startHost } from './host.mjs';
import { buildEntry, swapAppScript } from '../../ui/tests/browser/view-bundle.mjs';

let host;
let browser;
let data;

const DAY = 86400;
// Two meetings of ten days ago and one of yesterday, both channels each.
const OLD = ['20260101-100000-000', '20260102-100000-000'];
const NEW = ['20260301-100000-000'];
const wavs = (ids) => ids.flatMap((id) => [`${id}_voce.wav`, `${id}_outros.wav`]);

before(async () => {
  const script = await buildEntry('tests/browser/settings-entry.tsx');
  host = await startHost();
  data = join(host.home, '.orlavine');
  const now = Date.now() / 1000;
  for (const [ids, age] of [[OLD, 10 * DAY], [NEW, DAY]]) {
    for (const name of wavs(ids)) {
      const path = join(data, 'recordings', name);
      writeFileSync(path, Buffer.alloc(1024));
      utimesSync(path, now - age, now - age);
    }
  }
  browser = await openBrowser();
  await swapAppScript(browser.context, script);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const readJson = (name) => JSON.parse(readFileSync(join(data, name), 'utf8'));

test('settings changes land in the data folder', async () => {
  const page = await browser.context.newPage();
  // A paused clock: the corrections' 600 ms wait runs only when the test moves time on.
  await page.clock.pauseAt(new Date('2026-03-02T10:00:00Z'));
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=main`);
  await page.getByTestId('settings-page').waitFor();

  // The microphone and the meeting language go to the overlay.
  const mic = page.getByRole('button', { name: 'Microfone', exact: true });
  await mic.scrollIntoViewIfNeeded();
  await mic.focus();
  await page.keyboard.press('ArrowDown');
  await page.getByRole('option', { name: /^Microfone/ }).waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.getByRole('radiogroup', { name: 'Idioma das reuniões' }).getByRole('radio', { name: 'English' }).click();
  await page.getByRole('radiogroup', { name: 'Idioma das reuniões' })
    .getByRole('radio', { name: 'English', checked: true }).waitFor();
  await expectEventually(() => readJson('settings.local.json').transcription?.language === 'en');
  assert.deepEqual(readJson('settings.local.json').audio, { input_device: 'Microfone' });

  // A correction is saved 600 ms after the last key.
  await page.getByRole('button', { name: 'Adicionar correção' }).click();
  await page.getByLabel('Como saiu, correção 1').fill('  orla vine ');
  await page.getByLabel('Correto, correção 1').fill('orlavine');
  assert.equal(existsSync(join(data, 'corrections.json')), false);
  await page.clock.runFor(600);
  await expectEventually(() => existsSync(join(data, 'corrections.json')));
  assert.equal(readFileSync(join(data, 'corrections.json'), 'utf8'), '{\n  "orla vine": "orlavine"\n}');

  // Pruning a week: the old meetings' audio goes, yesterday's stays.
  const storage = page.locator('#settings-armazenamento');
  await storage.getByText('em 6 gravações').waitFor();
  await storage.getByRole('button', { name: 'Mais de 1 semana' }).click();
  await storage.getByRole('button', { name: 'Mais de 1 semana: confirmar?' }).click();
  await storage.getByText('4 KB liberados.').waitFor();
  await storage.getByText('em 2 gravações').waitFor();
  for (const name of wavs(OLD)) assert.equal(existsSync(join(data, 'recordings', name)), false, name);
  for (const name of wavs(NEW)) assert.equal(existsSync(join(data, 'recordings', name)), true, name);

  // Theme and interface language are the page's own preferences; the language also reaches the program.
  await page.getByRole('radio', { name: 'Escuro' }).click();
  await page.getByRole('radiogroup', { name: 'Idioma', exact: true }).getByRole('radio', { name: 'English' }).click();
  await page.getByRole('heading', { name: 'Appearance' }).waitFor();
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('orlavine.theme'), localStorage.getItem('orlavine.language'),
    document.documentElement.dataset.theme]), ['dark', 'en', 'dark']);
  await expectEventually(async () => (await invokeError(page, 'open_site', { path: 'x' })) === 'invalid path: x');
  await page.close();
});

async function invokeError(page, command, args) {
  return page.evaluate(([c, a]) => window.__ORLAVINE__.invoke(c, a).then(() => null, (e) => e), [command, args]);
}

/** The native side answers the page before it writes some files; wait a little for them. */
async function expectEventually(check) {
  for (const end = Date.now() + 30000; Date.now() < end;) {
    if (await check()) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.fail('condition not reached');
}
