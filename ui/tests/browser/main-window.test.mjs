// The main window against the fake shell and a small in-memory program, with the page's clock
// under the test's control: no test waits for the window's timers in real time.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { installFakeShell, openPausedPage, runOut, settled, startBrowser, startServer } from './harness.mjs';
import { fails, fakeProgram } from './fake-program.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

// Saturday 13 December 2025, 10:00 local time.
const T0 = new Date(2025, 11, 13, 10, 0);

const MEETINGS = [
  { id: '20251213-093000-000', title: 'Daily do time', state: 'done', duration_seconds: 1500 },
  { id: '20251213-080000-000', title: 'Planejamento', state: 'done', duration_seconds: 29 },
  { id: '20251212-235800-000', title: 'Revisão de contrato', state: 'error' },
  { id: '20251212-160000-000', title: 'Entrevista', state: 'done', duration_seconds: 3660 },
];

async function withWindow(options, body) {
  const { program = fakeProgram({ sessions: MEETINGS }), locale = 'pt-BR', colorScheme = 'light', reducedMotion = 'reduce',
    storage = {}, connect = true } = options;
  const browser = await startBrowser();
  try {
    const calls = await installFakeShell(browser.context, program.answer);
    const page = await openPausedPage(browser.context, `${server.origin}/?label=main`,
      { locale, colorScheme, reducedMotion, storage, now: new Date(T0.getTime() + 1000) });
    if (connect) await page.waitForSelector('[data-home], [data-welcome], [data-recording-view], [data-session-page]');
    const count = (command) => calls.filter((c) => c.command === command).length;
    const argsOf = (command) => calls.filter((c) => c.command === command).map((c) => c.args);
    // Lets answers in flight settle without moving the page's clock.
    const settle = () => settled(page);
    // Waits (in real time, for the bridge) until a command was called n times.
    const called = async (command, n = 1) => {
      for (let i = 0; i < 3000 && count(command) < n; i++) await new Promise((r) => setTimeout(r, 10));
      assert.ok(count(command) >= n, `${command} called ${count(command)} of ${n} times`);
      await settle();
    };
    await body({ page, program, calls, count, argsOf, called, settle });
  } finally {
    await browser.close();
  }
}

const text = (page, selector) => page.locator(selector).first().innerText();

describe('main window', { timeout: 1_500_000 }, () => {
  it('waits for the program: answers at the 10th probe, or shows the failure screen after 25 and retries', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    let probes = 0;
    let answerFrom = 10;
    program.override.is_macos = () => {
      probes += 1;
      if (probes < answerFrom) throw 'not yet';
      return false;
    };
    await withWindow({ program, connect: false }, async ({ page, count, called }) => {
      for (let i = 1; i < 10; i++) {
        await called('is_macos', i);
        assert.equal(await page.locator('[data-startup]').getAttribute('data-startup'), 'connecting');
        await page.clock.runFor(800);
      }
      await page.waitForSelector('[data-home]');
      assert.equal(count('is_macos'), 10);
      assert.equal(await page.locator('[data-startup="failed"]').count(), 0);
      assert.equal(count('status'), 1);
      assert.equal(count('list_sessions'), 1);
    });

    probes = 0;
    answerFrom = Infinity;
    await withWindow({ program, connect: false, locale: 'en-US', colorScheme: 'dark', storage: { 'orlavine.theme': 'dark' } },
      async ({ page, count, called }) => {
        for (let i = 1; i < 25; i++) {
          await called('is_macos', i);
          await page.clock.runFor(800);
        }
        await page.waitForSelector('[data-startup="failed"]');
        assert.equal(count('is_macos'), 25);
        assert.match(await text(page, '[data-startup]'), /Backend did not respond/);
        // No 26th try on its own.
        await page.clock.runFor(5000);
        assert.equal(count('is_macos'), 25);

        await page.getByRole('button', { name: 'Try again' }).click();
        await called('is_macos', 26);
        assert.equal(await page.locator('[data-startup]').getAttribute('data-startup'), 'connecting');
        for (let i = 27; i <= 50; i++) {
          await page.clock.runFor(800);
          await called('is_macos', i);
        }
        await page.waitForSelector('[data-startup="failed"]');
        assert.equal(count('is_macos'), 50);
      });
  });

  it('holds a signed-out user at the welcome screen until the account has an e-mail', async () => {
    const program = fakeProgram({ sessions: MEETINGS, email: null });
    program.pendingPackage = '/tmp/reuniao.orla';
    await withWindow({ program }, async ({ page, count, called }) => {
      await page.waitForSelector('[data-welcome]');
      assert.equal(await page.locator('[data-record-button]').count(), 0);
      assert.equal(await page.getByRole('button', { name: /Recolher menu/ }).count(), 0);
      // The host of the service the program uses (the shell's), not a default of the page's own.
      assert.match(await text(page, '[data-welcome]'), /Vamos abrir service\.orlavine\.test no seu navegador/);

      const signIn = page.getByRole('button', { name: /Entrar com o navegador/ });
      await signIn.click();
      await called('sign_in');
      await page.getByRole('button', { name: /Aguardando o navegador/ }).click();
      await called('sign_in', 2);
      await page.evaluate(() => window.__fakeDeliver('account:error', 'O navegador não abriu.'));
      assert.equal(await text(page, '[data-welcome] [role="alert"]'), 'O navegador não abriu.');
      // The HTTP library's English words are said in the window's language.
      await page.evaluate(() => window.__fakeDeliver('account:error', 'trocar o código de login: Could not resolve host: service.orlavine.test'));
      assert.equal(await text(page, '[data-welcome] [role="alert"]'),
        'Não deu para falar com o servidor. Confira a conexão com a internet e tente de novo.');
      assert.equal(await signIn.count(), 1);
      // The system's opener did not open the browser: its own words are the system's, not the window's.
      program.override.sign_in = fails('abrir o navegador: Failed to execute child process “xdg-open” (No such file or directory)');
      await signIn.click();
      await called('sign_in', 3);
      const noBrowser = 'Não deu para abrir o navegador. Confira se o sistema tem um navegador padrão e tente de novo.';
      await page.locator('[data-welcome] [role="alert"]', { hasText: noBrowser }).waitFor();
      assert.equal(await text(page, '[data-welcome] [role="alert"]'), noBrowser);
      delete program.override.sign_in;

      await page.getByRole('button', { name: 'Criar conta grátis' }).click();
      await called('open_site');
      // A package opened while signed out waits for the sign-in.
      assert.equal(count('take_pending_package'), 0);

      program.email = 'ana@example.com';
      program.override.preview_meeting_package = () => ({ title: 'Pacote', segment_count: 1, has_summary: false, has_private_notes: false });
      await page.evaluate(() => window.__fakeDeliver('account:changed', { email: 'ana@example.com' }));
      await page.waitForSelector('[data-home]');
      await called('take_pending_package');
      await page.getByRole('alertdialog').waitFor();
    });
  });

  it('polls every 8 s when idle and every 2 s while recording or transcribing, and opens a meeting that ended elsewhere', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    await withWindow({ program }, async ({ page, count, called, settle }) => {
      const polls = () => count('status') - 1;
      await page.clock.runFor(7999);
      await settle();
      assert.equal(polls(), 0);
      await page.clock.runFor(1);
      await called('status', 2);

      // Started from the tray: the next poll brings it, then every 2 s.
      const live = { id: '20251213-100500-000', title: 'Chamada', state: 'recording', started_at: T0.getTime() / 1000 + 300 };
      program.status = { state: 'recording', session: live };
      program.sessions = [live, ...program.sessions];
      await page.clock.runFor(8000);
      await page.waitForSelector('[data-recording-view="20251213-100500-000"]');
      await page.clock.runFor(2000);
      await called('status', 4);

      // Stopped from the tray: the meeting opens and stays on 2 s while it is transcribed.
      program.status = { state: 'idle', session: null };
      program.sessions = program.sessions.map((s) => (s.id === live.id ? { ...s, state: 'processing' } : s));
      await page.clock.runFor(2000);
      await page.waitForSelector('[data-session-page="20251213-100500-000"]');
      await settle();
      await page.clock.runFor(2000);
      await called('status', 6);
      assert.match(await text(page, '[data-session-id="20251213-100500-000"] [data-meta]'), /Transcrevendo…/);

      program.sessions = program.sessions.map((s) => (s.id === live.id ? { ...s, state: 'done', duration_seconds: 600 } : s));
      await page.clock.runFor(2000);
      await called('status', 7);
      await page.waitForFunction(() => /10:05 · 10 min/.test(document.querySelector('[data-session-id="20251213-100500-000"] [data-meta]')?.textContent ?? ''));
      await page.clock.runFor(7999);
      await settle();
      assert.equal(count('status'), 7);
      await page.clock.runFor(1);
      await called('status', 8);
      // The list was read whole once, at the start; the polls read only the meetings in motion.
      assert.equal(count('list_sessions'), 1);

      // A failing poll goes back to the start-up screen and probes again.
      program.override.status = fails('desconectado');
      await page.clock.runFor(8000);
      await page.waitForSelector('[data-startup]');
      delete program.override.status;
      await page.clock.runFor(800);
      await page.waitForSelector('[data-home], [data-session-page]');
    });
  });

  it('polls not at all while the window is hidden, at once when it is shown again, and never re-reads the open meeting at rest', async () => {
    await withWindow({}, async ({ page, count, called, settle }) => {
      const visibility = (state) => page.evaluate((value) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
      await page.locator('[data-session-id="20251213-093000-000"]').click();
      await page.waitForSelector('[data-session-page="20251213-093000-000"]');
      await settle();
      const reads = count('get_session');
      await page.clock.runFor(16_000);
      await called('status', 3);
      // Nothing announced a change of the open meeting: the polls leave it alone.
      assert.equal(count('get_session'), reads);

      await visibility('hidden');
      await page.clock.runFor(80_000);
      await settle();
      assert.equal(count('status'), 3);
      // A second "hidden" (the event fires again) keeps it quiet.
      await visibility('hidden');
      await page.clock.runFor(8000);
      await settle();
      assert.equal(count('status'), 3);

      await visibility('visible');
      await called('status', 4);
      await page.clock.runFor(7999);
      await settle();
      assert.equal(count('status'), 4);
      await page.clock.runFor(1);
      await called('status', 5);
      assert.equal(count('get_session'), reads);
    });
  });

  it('hidden, still follows a recording that starts and ends, and opens on it when shown', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    await withWindow({ program }, async ({ page, count, called, settle }) => {
      await page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      const live = { id: '20251213-100500-000', title: 'Chamada', state: 'recording', started_at: T0.getTime() / 1000 + 300 };
      program.status = { state: 'recording', session: live };
      program.sessions = [live, ...program.sessions];
      await page.evaluate((record) => window.__fakeDeliver('session:update', record), live);
      await called('status', 2);
      program.status = { state: 'idle', session: null };
      program.sessions = program.sessions.map((s) => (s.id === live.id ? { ...s, state: 'done' } : s));
      await page.evaluate((record) => window.__fakeDeliver('session:update', { ...record, state: 'done' }), live);
      await called('status', 3);
      await page.clock.runFor(60_000);
      await settle();
      assert.equal(count('status'), 3);

      await page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await page.waitForSelector('[data-session-page="20251213-100500-000"]');
    });
  });

  it('records from the record button and stops from the live card, then shows the stopped meeting', async () => {
    for (const reducedMotion of ['reduce', 'no-preference']) {
      await withWindow({ reducedMotion }, async ({ page, count, called }) => {
        await page.getByRole('button', { name: 'Nova gravação' }).click();
        await page.waitForSelector('[data-live-card]');
        await page.waitForSelector('[data-recording-view="20251213-100000-000"]');
        assert.equal(await text(page, '[data-recording-view] h1'), 'Reunião - 13/12/2025 10:00');
        await page.clock.runFor(65_000);
        assert.equal(await text(page, '[data-live-card] [data-elapsed]'), '01:06');
        assert.equal(await page.locator('[data-update-banner]').count(), 0);

        await page.getByRole('button', { name: 'Parar gravação' }).click();
        await page.waitForSelector('[data-session-page="20251213-100000-000"]');
        await page.waitForSelector('[data-record-button]');
        assert.equal(count('stop_recording'), 1);
        assert.equal(count('start_recording'), 1);
        await page.waitForSelector('[data-session-id="20251213-100000-000"][aria-current="page"]');
        await page.waitForFunction(() => /Transcrevendo…/.test(document.querySelector('[data-session-id="20251213-100000-000"] [data-meta]')?.textContent ?? ''));
        assert.equal(count('list_sessions'), 1);
      });
    }
  });

  it('sends one stop for two presses while the stop runs, and shows the stop as under way', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    const stop = program.answer.bind(null, 'stop_recording');
    let release;
    program.override.stop_recording = (args, context) => new Promise((resolve) => {
      release = () => resolve(stop(args, context));
    });
    await withWindow({ program }, async ({ page, count, called, settle }) => {
      await page.getByRole('button', { name: 'Nova gravação' }).click();
      await page.waitForSelector('[data-live-card]');
      await page.getByRole('button', { name: 'Parar gravação' }).click();
      await called('stop_recording');
      await page.getByRole('button', { name: 'Encerrando…' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Encerrando…' }).isDisabled(), true);
      await page.getByRole('button', { name: 'Parar gravação' }).click();
      await settle();
      assert.equal(count('stop_recording'), 1);
      delete program.override.stop_recording;
      release();
      await page.waitForSelector('[data-session-page="20251213-100000-000"]');
      assert.equal(await page.getByRole('alert').count(), 0);
    });
  });

  it('keeps an open meeting when the recording ends elsewhere, and shows the live view for the live meeting or none', async () => {
    const live = { id: '20251213-100500-000', title: 'Chamada', state: 'recording', started_at: T0.getTime() / 1000 + 300 };
    for (const [open, after] of [[null, live.id], ['20251212-160000-000', '20251212-160000-000']]) {
      const program = fakeProgram({ sessions: [live, ...MEETINGS] });
      program.status = { state: 'recording', session: live };
      await withWindow({ program }, async ({ page, called }) => {
        await page.waitForSelector(`[data-recording-view="${live.id}"]`);
        // Another meeting shows that meeting; the live one (or none) shows the live view again.
        await page.locator('[data-session-id="20251213-093000-000"]').click();
        await page.waitForSelector('[data-session-page="20251213-093000-000"]');
        await page.locator(`[data-session-id="${live.id}"]`).click();
        await page.waitForSelector(`[data-recording-view="${live.id}"]`);
        if (open) {
          await page.locator(`[data-session-id="${open}"]`).click();
          await page.waitForSelector(`[data-session-page="${open}"]`);
        }
        program.status = { state: 'idle', session: null };
        program.sessions = program.sessions.map((s) => (s.id === live.id ? { ...s, state: 'processing' } : s));
        await page.clock.runFor(2000);
        await called('status', 2);
        await page.waitForSelector(`[data-session-page="${after}"]`);
        await page.waitForSelector('[data-record-button]');
      });
    }
  });

  it('follows announced changes by reading only the meetings named: a new title, a pulled meeting, a deletion', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    await withWindow({ program }, async ({ page, count, argsOf, settle }) => {
      const renamed = '20251213-080000-000';
      const pulled = { id: '20251212-170000-000', title: 'Puxada do serviço', state: 'done', duration_seconds: 600 };
      const gone = '20251212-160000-000';
      program.sessions = program.sessions.filter((s) => s.id !== gone)
        .map((s) => (s.id === renamed ? { ...s, title: 'Planejamento Q1' } : s));
      program.sessions.splice(3, 0, pulled);
      // The synchronisation names each meeting, the renamed one three times, while the first read is out.
      await page.evaluate((ids) => {
        for (const id of ids) window.__fakeDeliver('session:changed', id);
      }, [renamed, renamed, pulled.id, gone, renamed]);
      await settle();
      const rows = await page.locator('button[data-session-id]').evaluateAll((list) => list.map((b) => b.title));
      assert.deepEqual(rows, ['Daily do time', 'Planejamento Q1', 'Revisão de contrato', 'Puxada do serviço']);
      // The pulled meeting joined its day, yesterday, after the one of 23:58.
      assert.deepEqual(await page.locator('[data-day-group="Ontem"] button[data-session-id]').evaluateAll(
        (list) => list.map((b) => b.dataset.sessionId)), ['20251212-235800-000', pulled.id]);
      assert.equal(count('list_sessions'), 1);
      assert.equal(count('get_session'), 0);
      const reads = argsOf('get_session_records').flatMap((a) => a.ids);
      assert.deepEqual([...new Set(reads)].sort(), [renamed, pulled.id, gone].sort());
      assert.ok(reads.filter((id) => id === renamed).length <= 2, `${reads}`);
    });
  });

  it('reads an assistant\'s burst of changes with one read under way at a time, the rest in one read of their records, and a deletion clicked meanwhile goes out at once', async () => {
    const moved = Array.from({ length: 100 }, (_, i) => ({
      id: `202511${String(30 - Math.floor(i / 4)).padStart(2, '0')}-${String(10 + (i % 4)).padStart(2, '0')}0000-000`,
      title: `Reunião ${i}`, state: 'done', duration_seconds: 60,
    }));
    const open = MEETINGS[0];
    const program = fakeProgram({ sessions: [...MEETINGS, ...moved] });
    const held = [];
    const movedIds = new Set(moved.map((m) => m.id));
    const read = program.plain.bind(null, 'get_session_records');
    program.override.get_session_records = (args, context) => (args.ids.some((id) => movedIds.has(id))
      ? new Promise((resolve) => held.push(() => resolve(read(args, context))))
      : read(args, context));
    await withWindow({ program }, async ({ page, calls, count, settle }) => {
      await page.locator(`[data-session-id="${open.id}"]`).click();
      await page.waitForSelector(`[data-session-page="${open.id}"]`);
      const foldersBefore = count('list_folders_changed');
      // An assistant moves a hundred meetings into a folder (renaming them too): each move names the meeting and the folders.
      program.sessions = program.sessions.map((s) => (movedIds.has(s.id) ? { ...s, title: `${s.title} (movida)` } : s));
      await page.evaluate((ids) => {
        for (const id of ids) {
          window.__fakeDeliver('session:changed', id);
          window.__fakeDeliver('folders:update', null);
        }
      }, moved.map((m) => m.id));
      await settle();
      const movedReads = () => calls.filter((c) => c.command === 'get_session_records' && c.args.ids.some((id) => movedIds.has(id)));
      assert.equal(movedReads().length, 1);
      // The folder list too: the one read under way, and one more after it.
      assert.ok(count('list_folders_changed') - foldersBefore <= 2, `list_folders_changed ${count('list_folders_changed') - foldersBefore}`);

      // The deletion is not queued behind a hundred reads: one read is ahead of it at most.
      await page.getByRole('button', { name: 'Excluir reunião' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Excluir' }).click();
      await settle();
      assert.equal(count('delete_session'), 1);
      assert.equal(movedReads().length, 1);
      await page.waitForSelector('[data-home]');
      // Without motion the home screen comes whole with the page's leaving (its record button
      // taking the focus); the deleted meeting's row leaves in a later frame.
      await settle();
      assert.deepEqual(await page.evaluate(() => ({
        focused: document.activeElement?.hasAttribute('data-home-record') ?? false,
        heading: document.querySelector('[data-home] h1') !== null,
      })), { focused: true, heading: true });
      assert.equal(await page.locator(`[data-session-id="${open.id}"]`).count(), 1);
      await page.clock.runFor(50);
      await page.locator(`[data-session-id="${open.id}"]`).waitFor({ state: 'detached' });

      while (held.length > 0) {
        held.shift()();
        await settle();
      }
      // The 99 still waiting are read together, each once; the whole list is never read again.
      assert.deepEqual(movedReads().map((c) => c.args.ids.length), [1, 99]);
      assert.deepEqual(new Set(movedReads().flatMap((c) => c.args.ids)), movedIds);
      assert.equal(count('list_sessions'), 1);
      assert.equal(count('get_session'), 1);
      const titles = await page.locator('button[data-session-id]').evaluateAll((list) => list.map((b) => b.title));
      assert.ok(titles.length >= 10);
      assert.ok(titles.filter((t) => t.startsWith('Reunião ')).every((t) => t.endsWith('(movida)')), `${titles}`);
    });
  });

  it('shows all meetings again when the selected folder is deleted elsewhere', async () => {
    const program = fakeProgram({ sessions: MEETINGS, folders: [{ id: 'f0', title: 'Clientes', session_ids: ['20251213-093000-000'] }] });
    await withWindow({ program }, async ({ page }) => {
      await page.locator('[data-folder-nav] button', { hasText: 'Clientes' }).click();
      assert.equal(await page.locator('[data-session-id]').count(), 1);
      program.folders = [];
      await page.evaluate(() => window.__fakeDeliver('folders:update', null));
      await page.locator('[data-folder-nav] [aria-current="true"]', { hasText: 'Todas as reuniões' }).waitFor();
      assert.equal(await page.locator('[data-session-id]').count(), 4);
    });
  });

  it('shows the notice of a failed start, a failed stop and a channel that did not start', async () => {
    const cases = [
      ['start rejected', { start_recording: fails('Nenhum canal habilitado.') }, false,
        'Não foi possível iniciar a gravação: Nenhum canal habilitado.', '[data-home]'],
      ['microphone failed', {
        start_recording: () => {
          const session = { id: '20251213-100000-000', title: 'R', state: 'recording', started_at: 1765620000,
            mic_started: false, mic_error: 'dispositivo ocupado', system_started: true };
          return session;
        },
      }, false, 'Microfone não iniciou: O sistema não liberou o microfone. Confira se ele está conectado e livre, ou escolha outro em Configurações, e comece uma nova gravação.', '[data-recording-view]'],
      ['stop rejected', { stop_recording: fails('falha na captura') }, true,
        'Erro ao parar a gravação: falha na captura', '[data-recording-view]'],
    ];
    for (const [name, override, stop, notice, stays] of cases) {
      const program = fakeProgram({ sessions: MEETINGS });
      Object.assign(program.override, override);
      await withWindow({ program }, async ({ page }) => {
        await page.getByRole('button', { name: 'Gravar agora' }).click();
        if (stop) {
          await page.waitForSelector('[data-recording-view]');
          await page.getByRole('button', { name: 'Parar e resumir' }).click();
        }
        await page.getByRole('alert').filter({ hasText: notice }).waitFor();
        assert.equal(await page.getByRole('alert').innerText(), notice, name);
        await page.waitForSelector(stays);
        await page.getByRole('button', { name: 'Fechar aviso' }).click();
        await runOut(page, page.getByRole('alert'), 180);
      });
    }
  });

  it('toggles the sidebar with Ctrl+B (also in a text field) and keeps the choice', async () => {
    await withWindow({ locale: 'en-US' }, async ({ page }) => {
      assert.equal(await page.getByRole('button', { name: 'Collapse sidebar (Ctrl+B)' }).count(), 1);
      await page.getByRole('searchbox', { name: 'Search meetings' }).focus();
      await page.keyboard.press('Control+b');
      await page.waitForSelector('nav[aria-label="Navigation"]');
      assert.equal(await page.evaluate(() => localStorage.getItem('orlavine.sidebarCollapsed')), '1');
      assert.equal(await page.getByRole('button', { name: 'Expand sidebar (Ctrl+B)' }).count(), 1);

      // The rail's drawer holds the list; Ctrl+K reaches its search only while it is open; Escape closes it.
      await page.keyboard.press('Control+k');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), null);
      await page.getByRole('button', { name: 'Meetings' }).click();
      await page.waitForSelector('[data-drawer]');
      await page.keyboard.press('Control+K');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search meetings');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-drawer]', { state: 'detached' });

      await page.reload();
      await page.waitForSelector('nav[aria-label="Navigation"]');
      await page.keyboard.press('Meta+B');
      await page.waitForSelector('[data-record-button]');
      assert.equal(await page.evaluate(() => localStorage.getItem('orlavine.sidebarCollapsed')), '0');
    });
  });

  it('lists meetings by day with their meta lines and searches titles', async () => {
    await withWindow({}, async ({ page }) => {
      const groups = await page.$$eval('[data-day-group]', (sections) => sections.map((s) => [
        s.getAttribute('data-day-group'),
        [...s.querySelectorAll('[data-session-id]')].map((b) => b.innerText.replace(/\s+/g, ' ').trim()),
      ]));
      assert.deepEqual(groups, [
        ['Hoje', ['Daily do time 09:30 · 25 min', 'Planejamento 08:00 · 1 min']],
        ['Ontem', ['Revisão de contrato 23:58 · Falhou', 'Entrevista 16:00 · 1 h 1 min']],
      ]);
      const search = page.getByRole('searchbox', { name: 'Buscar reuniões' });
      for (const [query, titles] of [['DAILY', ['Daily do time']], ['revisao', []], ['   ', null]]) {
        await search.fill(query);
        // The list is filtered on the next render, not within fill(): wait for the count it should reach.
        const want = titles === null ? 4 : titles.length;
        await page.waitForFunction((n) => document.querySelectorAll('[data-session-id]').length === n, want, { timeout: 10_000 })
          .catch(() => {});
        const shown = await page.$$eval('[data-session-id]', (rows) => rows.length);
        assert.equal(shown, want, query);
      }
      await search.fill('revisao');
      assert.equal(await text(page, '[data-empty-list]'), 'Nenhum resultado.');
    });
  });

  it('creates, renames and deletes folders and files a meeting from the menu by keyboard', async () => {
    const program = fakeProgram({ sessions: MEETINGS, folders: [{ id: 'f0', title: 'Clientes', session_ids: ['gone-id'] }] });
    await withWindow({ program }, async ({ page, argsOf, count, called, settle }) => {
      const nav = page.locator('[data-folder-nav]');
      assert.match(await nav.innerText(), /Clientes\s*1/);

      await page.getByRole('button', { name: 'Nova pasta' }).click();
      const field = page.getByRole('textbox', { name: 'Nome da nova pasta' });
      assert.equal(await field.getAttribute('maxlength'), '100');
      await field.fill('  Projetos  ');
      await field.press('Enter');
      await called('create_folder');
      assert.deepEqual(argsOf('create_folder'), [{ title: 'Projetos' }]);
      await page.getByRole('button', { name: /Projetos/ }).and(page.locator('[aria-current="true"]')).waitFor();
      assert.equal(await text(page, '[data-empty-list]'),
        'Nenhuma reunião nesta pasta. Clique com o botão direito numa reunião para movê-la.');

      // Same title in another case: the existing folder is selected, none is added.
      await page.getByRole('button', { name: 'Nova pasta' }).click();
      await page.getByRole('textbox', { name: 'Nome da nova pasta' }).fill('clientes');
      await page.getByRole('textbox', { name: 'Nome da nova pasta' }).press('Enter');
      await page.locator('[data-folder-nav] [aria-current="true"]', { hasText: 'Clientes' }).waitFor();
      assert.equal(program.folders.length, 2);
      // The folder lists a meeting that does not exist: counted, not shown.
      assert.equal(await page.locator('[data-session-id]').count(), 0);

      // Escape and an empty text create nothing.
      await page.getByRole('button', { name: 'Nova pasta' }).click();
      await page.getByRole('textbox', { name: 'Nome da nova pasta' }).fill('Rascunho');
      await page.getByRole('textbox', { name: 'Nome da nova pasta' }).press('Escape');
      await settle();
      assert.equal(count('create_folder'), 2);

      // Rename: same title, spaces only and Escape send nothing; a new title goes as typed.
      const renameTo = async (value, key) => {
        await page.locator('[data-folder-nav] button', { hasText: 'Projetos' }).first().dblclick();
        const input = page.getByRole('textbox', { name: 'Nome da pasta' });
        await input.fill(value);
        await input.press(key);
        await input.waitFor({ state: 'detached' });
      };
      await renameTo('Projetos', 'Enter');
      await renameTo('   ', 'Enter');
      await renameTo('Outro', 'Escape');
      await settle();
      assert.equal(count('rename_folder'), 0);
      await renameTo('Projetos 2026 ', 'Enter');
      await called('rename_folder');
      assert.deepEqual(argsOf('rename_folder'), [{ id: 'f1', title: 'Projetos 2026 ', base: 'Projetos' }]);
      await page.locator('[data-folder-nav] button', { hasText: 'Projetos 2026' }).first().waitFor();

      // Add a meeting from the context menu by keyboard.
      await page.getByRole('button', { name: /Todas as reuniões/ }).click();
      await page.locator('[data-session-id="20251213-080000-000"]').click({ button: 'right' });
      const menu = page.getByRole('menu', { name: 'Mover para' });
      await menu.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'menu');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await called('add_session_to_folder');
      assert.deepEqual(argsOf('add_session_to_folder'), [{ folderId: 'f1', sessionId: '20251213-080000-000', base: false }]);
      await runOut(page, menu, 120);
      await page.locator('[data-folder-nav] button', { hasText: 'Projetos 2026' }).filter({ hasText: '1' }).waitFor();

      // Delete the selected folder: Cancel has the focus and keeps it; the action deletes it.
      await page.locator('[data-folder-nav] button', { hasText: 'Projetos 2026' }).first().click();
      assert.equal(await page.locator('[data-session-id]').count(), 1);
      const remove = page.getByRole('button', { name: 'Excluir pasta Projetos 2026' });
      await page.locator('[data-folder-nav] li', { hasText: 'Projetos 2026' }).hover();
      await remove.click();
      const dialog = page.getByRole('alertdialog', { name: 'Excluir a pasta "Projetos 2026"?' });
      await dialog.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancelar');
      await page.keyboard.press('Enter');
      await runOut(page, dialog, 180);
      assert.equal(count('delete_folder'), 0);
      await page.locator('[data-folder-nav] li', { hasText: 'Projetos 2026' }).hover();
      await remove.click();
      await dialog.getByRole('button', { name: 'Excluir' }).click();
      await called('delete_folder');
      assert.deepEqual(argsOf('delete_folder'), [{ id: 'f1', base: 'Projetos 2026' }]);
      await page.locator('[data-folder-nav] [aria-current="true"]', { hasText: 'Todas as reuniões' }).waitFor();
      assert.equal(await page.locator('[data-session-id]').count(), 4);
    });
  });

  it('keeps a failed toggle in the folder menu open with its error and sends one command for a double toggle', async () => {
    const program = fakeProgram({ sessions: MEETINGS, folders: [{ id: 'f0', title: 'Clientes', session_ids: [] }] });
    let release;
    program.override.add_session_to_folder = () => new Promise((_, reject) => {
      release = () => reject('Pasta não encontrada.');
    });
    await withWindow({ program }, async ({ page, count, called }) => {
      await page.locator('[data-session-id="20251213-093000-000"]').click({ button: 'right' });
      await page.getByRole('menuitemcheckbox', { name: 'Clientes' }).click();
      await page.keyboard.press('Enter');
      await called('add_session_to_folder');
      release();
      await page.getByRole('menu').getByRole('alert').filter({ hasText: 'Pasta não encontrada.' }).waitFor();
      assert.equal(count('add_session_to_folder'), 1);
      assert.equal(await page.getByRole('menu').count(), 1);

      // Opened near the bottom right corner, the menu stays inside the window.
      await page.keyboard.press('Escape');
      await runOut(page, page.getByRole('menu'), 120);
      await page.setViewportSize({ width: 300, height: 420 });
      const row = page.locator('[data-session-id="20251212-160000-000"]');
      const box = await row.boundingBox();
      await row.click({ button: 'right', position: { x: box.width - 4, y: box.height - 4 } });
      const menu = await page.getByRole('menu').boundingBox();
      assert.ok(menu.x >= 4 && menu.x + menu.width <= 296 && menu.y >= 4 && menu.y + menu.height <= 416, JSON.stringify(menu));
    });
  });

  it('imports an opened package after the confirmation, and imports nothing when refused', async () => {
    const preview = {
      title: 'Revisão trimestral', started_at: new Date(2025, 11, 12, 14, 30).getTime() / 1000, duration_seconds: 2700,
      participants: ['Ana', 'Bruno'], segment_count: 12, has_summary: false, has_private_notes: true,
    };
    const program = fakeProgram({ sessions: MEETINGS });
    program.pendingPackage = '/home/ana/Downloads/revisao.orla';
    program.override.preview_meeting_package = () => preview;
    program.override.import_meeting = () => {
      const record = { id: '20251212-143000-000', title: preview.title, state: 'done', duration_seconds: 2700 };
      program.sessions = [...program.sessions, record];
      return record;
    };
    // The read of the imported meeting's record is held until the page has taken the import's
    // answer, as a busy machine may have it: the meeting is opened before the list holds it.
    const held = [];
    const read = program.plain.bind(null, 'get_session_records');
    program.override.get_session_records = (args, context) => (args.ids.includes('20251212-143000-000')
      ? new Promise((resolve) => held.push(() => resolve(read(args, context))))
      : read(args, context));
    await withWindow({ program, reducedMotion: 'no-preference' }, async ({ page, argsOf, count, called, settle }) => {
      const dialog = page.getByRole('alertdialog', { name: 'Revisão trimestral' });
      await dialog.waitFor();
      assert.deepEqual(argsOf('preview_meeting_package'), [{ path: '/home/ana/Downloads/revisao.orla' }]);
      const details = await dialog.locator('[data-import-preview]').innerText();
      for (const part of ['Ontem, 14:30', '45 min', '2 participantes', 'Ana, Bruno', 'Transcrição com 12 falas e notas privadas. Sem áudio.']) {
        assert.ok(details.includes(part), `${part} in ${details}`);
      }
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Importar');
      await dialog.getByRole('button', { name: 'Importar' }).click();
      for (let i = 0; i < 3000 && held.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
      assert.equal(held.length, 1);
      await settle();
      for (const release of held.splice(0)) release();
      await page.waitForSelector('[data-session-page="20251212-143000-000"]');
      assert.equal(count('import_meeting'), 1);
      await runOut(page, dialog, 180);

      // A second request, refused: nothing imported, no notice.
      program.pendingPackage = '/tmp/outra.orla';
      await page.evaluate(() => window.__fakeDeliver('package:open-request', null));
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await runOut(page, dialog, 180);
      await settle();
      assert.equal(count('import_meeting'), 1);
      assert.equal(await page.getByRole('alert').count(), 0);

      // A failing preview shows the import notice.
      program.pendingPackage = '/tmp/quebrado.orla';
      program.override.preview_meeting_package = fails('pacote inválido');
      await page.evaluate(() => window.__fakeDeliver('package:open-request', null));
      await page.getByRole('alert').filter({ hasText: 'Não foi possível importar: pacote inválido' }).waitFor();
    });
  });

  it('asks about the second package when it comes while the first is still asked about', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    program.pendingPackage = '/tmp/primeira.orla';
    program.override.preview_meeting_package = ({ path }) => ({ title: path, segment_count: 1, has_summary: true, has_private_notes: false });
    program.override.import_meeting = ({ path }) => ({ id: '20251212-143000-000', title: path, state: 'done' });
    await withWindow({ program }, async ({ page, argsOf, called }) => {
      await page.getByRole('alertdialog', { name: '/tmp/primeira.orla' }).waitFor();
      assert.match(await page.getByRole('alertdialog').innerText(), /Transcrição com 1 fala e resumo\. Sem áudio\./);
      program.pendingPackage = '/tmp/segunda.orla';
      await page.evaluate(() => window.__fakeDeliver('package:open-request', null));
      await page.getByRole('alertdialog', { name: '/tmp/segunda.orla' }).waitFor();
      await page.getByRole('button', { name: 'Importar' }).click();
      await called('import_meeting');
      assert.deepEqual(argsOf('import_meeting'), [{ path: '/tmp/segunda.orla' }]);
    });
  });

  it('offers an update after 5 s, keeps a dismissed version hidden, shows a newer one, and hides while recording', async () => {
    await withWindow({ locale: 'en-US' }, async ({ page, settle }) => {
      const banner = page.locator('[data-update-banner]');
      const checks = () => page.evaluate(() => window.__updateChecks ?? 0);
      const nextCheck = async () => {
        const before = await checks();
        await page.clock.runFor(1_800_000 + 300_000);
        await page.waitForFunction((n) => (window.__updateChecks ?? 0) > n, before);
        await settle();
      };
      await page.evaluate(() => { window.__fakeUpdate = { version: '0.2.4' }; });
      await page.clock.runFor(4999);
      assert.equal(await checks(), 0);
      await page.clock.runFor(1);
      await banner.waitFor();
      assert.match(await banner.innerText(), /orlavine 0\.2\.4 available\./);

      await banner.getByRole('button', { name: 'Dismiss' }).click();
      await banner.waitFor({ state: 'detached' });
      await nextCheck();
      assert.equal(await banner.count(), 0);

      await page.evaluate(() => { window.__fakeUpdate = { version: '0.2.5' }; });
      await nextCheck();
      await banner.waitFor();
      assert.match(await banner.innerText(), /orlavine 0\.2\.5 available\./);

      await page.getByRole('button', { name: 'New recording' }).click();
      await page.waitForSelector('[data-recording-view]');
      assert.equal(await banner.count(), 0);
      await page.getByRole('button', { name: 'Stop and summarize' }).click();
      await banner.waitFor();

      // A failed install offers to try again; the install restarts the program.
      await page.evaluate(() => { window.__fakeUpdateError = 'offline'; window.__ORLAVINE__.updater.downloadAndInstall = () => Promise.reject('disk full'); });
      await banner.getByRole('button', { name: 'Update' }).click();
      await banner.getByRole('button', { name: 'Try again' }).waitFor();
      assert.match(await banner.innerText(), /Could not install the update\./);
    });
  });

  it('saves private notes 800 ms after the last change, at once on leaving the field and when the view goes away', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    let loadNotes;
    program.override.get_private_notes = () => new Promise((resolve) => { loadNotes = resolve; });
    await withWindow({ program }, async ({ page, argsOf, count, called, settle }) => {
      await page.getByRole('button', { name: 'Gravar agora' }).click();
      const field = page.getByRole('textbox', { name: 'Minhas notas' });
      await field.waitFor();
      assert.equal(await field.isDisabled(), true);
      await called('get_private_notes');
      loadNotes('');
      await page.waitForFunction(() => !document.querySelector('[data-notes-panel] textarea').disabled);
      assert.equal(await field.getAttribute('placeholder'), 'Escreva aqui o que quiser lembrar desta reunião…');
      assert.equal(await text(page, '[data-notes-status]'), '');

      await field.press('a');
      await page.clock.runFor(500);
      await field.press('b');
      await page.clock.runFor(799);
      await settle();
      assert.equal(count('update_private_notes'), 0);
      await page.clock.runFor(1);
      await called('update_private_notes');
      assert.deepEqual(argsOf('update_private_notes'), [{ id: '20251213-100000-000', notes: 'ab', base: '' }]);
      await page.locator('[data-notes-status]', { hasText: 'Salvo' }).waitFor();

      await field.press('c');
      await page.getByRole('heading', { name: 'Reunião - 13/12/2025 10:00' }).click();
      await called('update_private_notes', 2);
      await page.clock.runFor(1000);
      await settle();
      assert.deepEqual(argsOf('update_private_notes').map((a) => a.notes), ['ab', 'abc']);

      // The stop replaces the view 300 ms after the last key: the flush saves it.
      await field.press('d');
      await page.clock.runFor(300);
      await page.getByRole('button', { name: 'Parar e resumir' }).click();
      await page.waitForSelector('[data-session-page]');
      await called('update_private_notes', 3);
      await page.clock.runFor(1000);
      await settle();
      assert.deepEqual(argsOf('update_private_notes').map((a) => a.notes), ['ab', 'abc', 'abcd']);
    });
  });

  it('shows a failed save and a failed load in the notes panel', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    program.override.update_private_notes = fails('disco cheio');
    await withWindow({ program, locale: 'en-US' }, async ({ page, called }) => {
      await page.getByRole('button', { name: 'Record now' }).click();
      const field = page.getByRole('textbox', { name: 'My notes' });
      await page.waitForFunction(() => document.querySelector('[data-notes-panel] textarea')?.disabled === false);
      await field.press('x');
      await page.clock.runFor(800);
      await called('update_private_notes');
      await page.locator('[data-notes-status]', { hasText: 'Could not save' }).waitFor();
      assert.equal(await field.inputValue(), 'x');
    });
    const broken = fakeProgram({ sessions: MEETINGS });
    broken.override.get_private_notes = fails('ilegível');
    await withWindow({ program: broken }, async ({ page }) => {
      await page.getByRole('button', { name: 'Gravar agora' }).click();
      await page.locator('[data-notes-status]', { hasText: 'Não foi possível carregar' }).waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Minhas notas' }).isDisabled(), true);
    });
  });

  it('uses the window controls of the title bar', async () => {
    await withWindow({}, async ({ page }) => {
      const ops = () => page.evaluate(() => window.__shellOps.map((op) => op[0]));
      await page.getByRole('button', { name: 'Minimizar' }).click();
      await page.getByRole('button', { name: 'Maximizar' }).click();
      await page.getByRole('button', { name: 'Fechar', exact: true }).click();
      await page.locator('.titlebar-title').dblclick();
      assert.deepEqual((await ops()).filter((op) => op !== 'startDragging'), ['minimize', 'toggleMaximize', 'close', 'toggleMaximize']);
      await page.locator('.titlebar').click({ position: { x: 600, y: 20 } });
      assert.ok((await ops()).includes('startDragging'));
    });
  });

  it('keeps the title bar over the settings page, which slides in under the only transition names', async () => {
    await withWindow({ reducedMotion: 'no-preference' }, async ({ page }) => {
      const complaints = [];
      page.on('console', (message) => {
        if (/view-transition/i.test(message.text())) complaints.push(message.text());
      });
      const transitionOver = () => page.waitForFunction(() => document.documentElement.dataset.transition === undefined);
      const names = () => page.evaluate(() => [...document.querySelectorAll('*')]
        .map((element) => getComputedStyle(element).viewTransitionName).filter((name) => name && name !== 'none'));

      await page.getByRole('button', { name: 'Configurações' }).first().click();
      await page.getByTestId('settings-page').waitFor();
      await transitionOver();
      const open = await names();
      assert.ok(open.includes('settings-page'), open.join());
      assert.equal(new Set(open).size, open.length, open.join());

      // Nothing lies over the bar: its empty middle drags the window and its controls answer.
      assert.equal(await page.evaluate(() => document.elementFromPoint(innerWidth / 2, 20)?.closest('.titlebar') !== null), true);
      await page.locator('.titlebar').click({ position: { x: 600, y: 20 } });
      await page.getByRole('button', { name: 'Minimizar' }).click();
      await page.getByRole('button', { name: 'Fechar', exact: true }).click();
      const ops = await page.evaluate(() => window.__shellOps.map((op) => op[0]));
      assert.deepEqual(ops, ['startDragging', 'minimize', 'close']);

      await page.getByRole('button', { name: 'Voltar às reuniões' }).click();
      await page.getByTestId('settings-page').waitFor({ state: 'detached' });
      await transitionOver();
      assert.deepEqual(complaints, []);
    });
  });

  it('asks about a meeting in the window\'s dialog over the whole window and shows the page\'s notice as the frame does', async () => {
    const program = fakeProgram({ sessions: MEETINGS });
    const id = '20251213-093000-000';
    // With a recording on this computer, so that it can be transcribed again.
    program.override.get_session = ({ id: asked }) => ({
      ...program.sessions.find((s) => s.id === asked), segments: [], audio_channels: ['voce'], participants: [], private_notes: '' });
    program.override.retranscribe_session = fails('Áudio não encontrado.');
    await withWindow({ program }, async ({ page, count, called }) => {
      await page.locator(`[data-session-id="${id}"]`).click();
      await page.locator(`[data-testid=session-page][data-session-page="${id}"]`).waitFor();
      const focused = () => page.evaluate(() => document.activeElement?.textContent);
      // The scrim lies over the sidebar too: its search field, the selected row and the account footer.
      const covered = async () => {
        const points = [];
        // (by CSS: the open modal dialog hides the rest of the window from role queries)
        for (const locator of [page.locator('input[type=search]'), page.locator(`button[data-session-id="${id}"]`),
          page.locator('button[aria-label="Configurações"]')]) {
          const box = await locator.boundingBox();
          points.push([box.x + box.width / 2, box.y + box.height / 2]);
        }
        return page.evaluate((list) => list.every(([x, y]) => document.elementFromPoint(x, y)?.closest('.ol-scrim') !== null), points);
      };

      // Deleting is the danger kind: Cancel has the focus, and a press beside the dialog refuses.
      await page.getByRole('button', { name: 'Excluir reunião' }).click();
      const remove = page.getByRole('alertdialog', { name: 'Excluir esta reunião?' });
      await remove.waitFor();
      assert.equal(await focused(), 'Cancelar');
      assert.equal(await covered(), true);
      await page.mouse.click(20, 500);
      await runOut(page, remove, 180);

      // Re-transcribing is not: its action has the focus; Escape refuses, the action runs it.
      const toolbarRetranscribe = page.locator('[data-testid=session-page]').getByRole('button', { name: 'Re-transcrever', exact: true });
      await toolbarRetranscribe.click();
      const again = page.getByRole('alertdialog', { name: 'Re-transcrever esta reunião?' });
      await again.waitFor();
      assert.equal(await focused(), 'Re-transcrever');
      await page.keyboard.press('Escape');
      await runOut(page, again, 180);
      assert.equal(count('retranscribe_session') + count('delete_session'), 0);
      await toolbarRetranscribe.click();
      await again.getByRole('button', { name: 'Re-transcrever' }).click();
      await called('retranscribe_session');

      // The failure shows as the window's notice: the dark pill 16 px under the top of the content sheet.
      const notice = page.getByRole('alert').filter({ hasText: 'Não foi possível re-transcrever: Áudio não encontrado.' });
      await notice.waitFor();
      const [pill, sheet] = [await notice.boundingBox(), await page.locator('main').boundingBox()];
      assert.ok(Math.abs(pill.y - (sheet.y + 16)) <= 1.5, `${pill.y} ${sheet.y}`);
      assert.ok(Math.abs(pill.x + pill.width / 2 - (sheet.x + sheet.width / 2)) <= 1.5);
      assert.equal(await notice.evaluate((element) => element.classList.contains('ol-vt-toast')), true);
      await notice.getByRole('button', { name: 'Fechar aviso' }).click();
      await runOut(page, notice, 180);
    });
  });

  it('files the open meeting from its folder chips through the folder menu', async () => {
    const id = '20251213-093000-000';
    const program = fakeProgram({ sessions: MEETINGS, folders: [
      { id: 'f0', title: 'Clientes', session_ids: [id] }, { id: 'f1', title: 'Projetos', session_ids: [] }] });
    await withWindow({ program }, async ({ page, argsOf, called }) => {
      await page.locator(`[data-session-id="${id}"]`).click();
      await page.getByRole('button', { name: 'Remover da pasta Clientes' }).waitFor();
      const add = page.getByRole('button', { name: 'Adicionar à pasta' });
      const menu = page.getByRole('menu', { name: 'Adicionar à pasta' });
      const closed = async () => {
        await runOut(page, menu, 120);
      };

      // Every folder, the meeting's checked, under the button; the button closes it again and keeps the focus.
      await add.click();
      await menu.waitFor();
      assert.equal(await add.getAttribute('aria-expanded'), 'true');
      assert.match(await menu.innerText(), /^Adicionar à pasta/i);
      assert.deepEqual(await menu.getByRole('menuitemcheckbox').evaluateAll((items) =>
        items.map((item) => [item.textContent, item.getAttribute('aria-checked')])), [['Clientes', 'true'], ['Projetos', 'false']]);
      const [button, box] = [await add.boundingBox(), await menu.boundingBox()];
      assert.ok(Math.abs(box.x - button.x) <= 1 && Math.abs(box.y - (button.y + button.height + 4)) <= 1, JSON.stringify([button, box]));
      await add.click();
      await closed();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Adicionar à pasta');

      // It closes when the window is resized.
      await add.click();
      await menu.waitFor();
      await page.setViewportSize({ width: 1180, height: 780 });
      await closed();

      // By keyboard: the second folder takes the meeting.
      await add.click();
      await menu.waitFor();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await called('add_session_to_folder');
      assert.deepEqual(argsOf('add_session_to_folder'), [{ folderId: 'f1', sessionId: id, base: false }]);
      await closed();
      await page.getByRole('button', { name: 'Remover da pasta Projetos' }).waitFor();

      // Without folders the menu says where to make one.
      program.folders = [];
      await page.evaluate(() => window.__fakeDeliver('folders:update', null));
      await page.getByRole('button', { name: 'Remover da pasta Projetos' }).waitFor({ state: 'detached' });
      await add.click();
      await menu.getByText('Nenhuma pasta ainda. Crie uma em Pastas, na barra lateral.').waitFor();
    });
  });

  it('draws both themes and honours reduced motion', async () => {
    for (const [theme, reducedMotion, ink, animation] of [
      ['light', 'reduce', 'rgb(35, 33, 26)', 'none'],
      ['dark', 'no-preference', 'rgb(241, 239, 230)', 'ol-enter'],
    ]) {
      await withWindow({ storage: { 'orlavine.theme': theme }, reducedMotion }, async ({ page }) => {
        const look = await page.evaluate(() => ({
          ink: getComputedStyle(document.querySelector('[data-home] h1')).color,
          animation: getComputedStyle(document.querySelector('[data-home] h1')).animationName,
          sidebar: getComputedStyle(document.querySelector('.ol-sidebar')).transitionDuration,
        }));
        assert.equal(look.ink, ink, theme);
        assert.equal(look.animation, animation, theme);
        assert.equal(look.sidebar, reducedMotion === 'reduce' ? '0s' : '0.3s');
      });
    }
  });

  it('fits the home screen to short and narrow windows', async () => {
    await withWindow({}, async ({ page }) => {
      const measure = () => page.evaluate(() => ({
        heading: getComputedStyle(document.querySelector('[data-home] h1')).fontSize,
        button: document.querySelector('[data-home-record]').getBoundingClientRect().height,
        art: document.querySelector('[data-home] img').getBoundingClientRect().width,
      }));
      // The sheet is the window less the title bar, the sidebar and the margins.
      await page.setViewportSize({ width: 1200, height: 900 });
      let look = await measure();
      assert.deepEqual([look.heading, look.button], ['48px', 50]);
      assert.ok(look.art > 400 && look.art <= 600, `art ${look.art}`);
      await page.setViewportSize({ width: 1200, height: 700 });
      look = await measure();
      assert.deepEqual([look.heading, look.button], ['40px', 44]);
      await page.setViewportSize({ width: 860, height: 900 });
      look = await measure();
      assert.equal(look.art, 0);
    });
  });
});
