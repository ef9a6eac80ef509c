// The main window of the built interface against the real dispatcher (test host), on a profile
// folder with fixture meetings and a signed-in account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBrowser } from './browser.mjs';
import { startHost } from './host.mjs';

// Saturday 13 December 2025, 10:00 local time.
const T0 = new Date(2025, 11, 13, 10, 0);

const FIXTURES = [
  ['20251213-093000-000', 'Daily do time', 'done', 1500],
  ['20251212-160000-000', 'Entrevista', 'done', 3660],
  ['20251212-110000-000', 'Revisão de contrato', 'error', 0],
  ['20251205-080000-000', 'Planejamento', 'done', 29],
];

let home;
let host;
let browser;

function record(id, title, state, duration) {
  const [, y, mo, d, h, mi] = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})/.exec(id).map(Number);
  const started = new Date(y, mo - 1, d, h, mi).getTime() / 1000;
  return JSON.stringify({
    id, title, state, started_at: started, ended_at: started + duration, duration_seconds: duration, has_summary: false,
    summary_backend: null, summary: null, error: state === 'error' ? 'falhou' : null, progress: '',
  }, null, 2);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'orlavine-e2e-home-'));
  const notes = join(home, '.orlavine', 'notes');
  mkdirSync(notes, { recursive: true });
  for (const [id, title, state, duration] of FIXTURES) writeFileSync(join(notes, `${id}.json`), record(id, title, state, duration));
  host = await startHost({ ORLAVINE_TEST_HOST_HOME: home, ORLAVINE_TEST_HOST_EMAIL: 'ana@example.com' });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function mainPage() {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'language', { get: () => 'pt-BR' });
  });
  // Paused before the page loads (no running install first, which real time could carry past the pause).
  await page.clock.pauseAt(new Date(T0.getTime() + 1000));
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=main`);
  await page.waitForSelector('[data-home]', { timeout: 30000 });
  return page;
}

async function eventually(check, what) {
  for (const end = Date.now() + 30000; Date.now() < end;) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`not reached: ${what}`);
}

test('the sidebar lists the stored meetings by day, and a folder made in the page is stored', async () => {
  const page = await mainPage();
  const groups = await page.$$eval('[data-day-group]', (sections) => sections.map((s) => [
    s.getAttribute('data-day-group'),
    [...s.querySelectorAll('[data-session-id]')].map((b) => b.innerText.replace(/\s+/g, ' ').trim()),
  ]));
  assert.deepEqual(groups, [
    ['Hoje', ['Daily do time 09:30 · 25 min']],
    ['Ontem', ['Entrevista 16:00 · 1 h 1 min', 'Revisão de contrato 11:00 · Falhou']],
    ['Sex, 5 de dez', ['Planejamento 08:00 · 1 min']],
  ]);

  await page.getByRole('button', { name: 'Nova pasta' }).click();
  await page.getByRole('textbox', { name: 'Nome da nova pasta' }).fill('Clientes');
  await page.getByRole('textbox', { name: 'Nome da nova pasta' }).press('Enter');
  await page.locator('[data-folder-nav] [aria-current="true"]', { hasText: 'Clientes' }).waitFor();

  // Filed from the row's menu by keyboard; the list follows "folders:update".
  await page.getByRole('button', { name: /Todas as reuniões/ }).click();
  await page.locator('[data-session-id="20251212-160000-000"]').click({ button: 'right' });
  await page.getByRole('menu', { name: 'Mover para' }).waitFor();
  await page.keyboard.press('Enter');
  await page.locator('[data-folder-nav] button', { hasText: 'Clientes' }).filter({ hasText: '1' }).waitFor({ timeout: 30000 });

  const folders = JSON.parse(readFileSync(join(home, '.orlavine', 'folders.json'), 'utf8'));
  const stored = (Array.isArray(folders) ? folders : folders.folders).map((f) => [f.title, f.session_ids]);
  assert.deepEqual(stored, [['Clientes', ['20251212-160000-000']]]);
  await page.close();
});

test('notes typed in the recording view land in the meeting\'s private notes file', async () => {
  const page = await mainPage();
  await page.getByRole('button', { name: 'Gravar agora' }).click();
  const view = page.locator('[data-recording-view]');
  await view.waitFor({ timeout: 30000 });
  const id = await view.getAttribute('data-recording-view');
  const field = page.getByRole('textbox', { name: 'Minhas notas' });
  await page.waitForFunction(() => document.querySelector('[data-notes-panel] textarea')?.disabled === false);
  await field.pressSequentially('Pedir orçamento');
  const file = join(home, '.orlavine', 'notes', `${id}.private.md`);
  await page.clock.runFor(800);
  await eventually(() => existsSync(file) && readFileSync(file, 'utf8') === 'Pedir orçamento', 'notes saved');
  await page.locator('[data-notes-status]', { hasText: 'Salvo' }).waitFor();

  await field.press('End');
  await field.pressSequentially(' até sexta');
  await page.getByRole('button', { name: 'Parar e resumir' }).click();
  await page.waitForSelector(`[data-session-page="${id}"]`, { timeout: 30000 });
  await eventually(() => readFileSync(file, 'utf8') === 'Pedir orçamento até sexta', 'notes flushed at the stop');
  await page.close();
});

test('two private-notes saves in quick succession are stored in the order they were made', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=widget`);
  await page.waitForFunction(() => window.__ORLAVINE__ !== undefined);
  // The transport may deliver requests in any order: hold the first save at the network and let
  // everything after it through at once.
  const seen = [];
  let releaseFirst;
  const firstHeld = new Promise((resolve) => {
    page.route('**/invoke', async (route) => {
      const message = route.request().postDataJSON();
      if (message.name !== 'update_private_notes') return route.continue();
      seen.push(message.args.notes);
      if (seen.length === 1) {
        resolve();
        await new Promise((release) => { releaseFirst = release; });
      }
      return route.continue();
    });
  });
  const id = FIXTURES[0][0];
  const saves = page.evaluate((meeting) => Promise.all([
    window.__ORLAVINE__.invoke('update_private_notes', { id: meeting, notes: 'primeira' }),
    window.__ORLAVINE__.invoke('update_private_notes', { id: meeting, notes: 'segunda' }),
  ]), id);
  await firstHeld;
  // The second save waits for the first one's answer, not for the network: a call the page makes
  // after both goes through, and the second save has still not been sent.
  await page.evaluate(() => window.__ORLAVINE__.invoke('status'));
  assert.deepEqual(seen, ['primeira']);
  releaseFirst();
  await saves;
  assert.deepEqual(seen, ['primeira', 'segunda']);
  assert.equal(readFileSync(join(home, '.orlavine', 'notes', `${id}.private.md`), 'utf8'), 'segunda');
  await page.close();
});
