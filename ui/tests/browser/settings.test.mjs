// The settings page against the fake shell, with scripted commands and Playwright's clock.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { barrier, startBrowser, startServer } from './harness.mjs';
import { scriptCommands } from './scripted.mjs';
import { buildEntry, swapAppScript } from './view-bundle.mjs';

let server;
let settingsScript;
let browser;

before(async () => {
  server = await startServer();
  settingsScript = await buildEntry('tests/browser/settings-entry.tsx');
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const DEVICES = {
  inputs: [{ name: 'Microfone (USB Audio Device)', is_default: true }, { name: 'Headset', is_default: false }],
  outputs: [{ name: 'Alto-falantes (USB Audio)', is_default: true }],
  input: null,
  output: null,
};

function baseHandlers() {
  return {
    get_account: () => ({ email: 'Ana@example.com' }),
    autostart_enabled: () => true,
    transcription_language: () => 'auto',
    audio_devices: () => structuredClone(DEVICES),
    mcp_status: () => ({ enabled: true, running: true, url: 'http://127.0.0.1:47823/mcp', error: null }),
    recordings_usage: () => ({ files: 3, bytes: 1536 }),
    get_corrections: () => ({ Orla: 'orlavine' }),
    update_corrections: (args) => args.corrections,
  };
}

/** A fresh browser with the settings page open on scripted commands; the clock is Playwright's. */
async function openSettings(handlers = {}, { locale = 'pt-BR', clock = true } = {}) {
  await browser?.close();
  browser = await startBrowser();
  const calls = await scriptCommands(browser.context, { ...baseHandlers(), ...handlers });
  await swapAppScript(browser.context, settingsScript);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.addInitScript((language) => {
    Object.defineProperty(navigator, 'language', { get: () => language });
  }, locale);
  // Time stands still from the page's first script on; it moves only when the test says so.
  if (clock) await page.clock.pauseAt(new Date('2026-03-02T10:00:05Z'));
  await page.goto(`${server.origin}/?label=main`);
  await page.waitForSelector('[data-testid=settings-page]');
  const called = (command) => calls.filter((c) => c.command === command);
  return { page, calls, called };
}

const activeNav = (page) => page.locator('nav [aria-current=true]').textContent();

describe('settings page', { timeout: 300_000 }, () => {
  it('follows the scroll with the section list, shows the version and closes on Escape', async () => {
    const { page } = await openSettings({}, { clock: false });
    assert.equal(await activeNav(page), 'Conta');
    assert.equal(await page.getByTestId('settings-version').textContent(), 'orlavine 0.2.3');

    // Place the top of a section a given distance below the page's top edge.
    const scrollTo = (id, below) => page.evaluate(([section, offset]) => {
      const scroller = document.querySelector('[data-testid=settings-page]');
      const top = document.getElementById(section).getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      scroller.scrollTop += top - offset;
    }, [id, below]);
    for (const [below, expected] of [[121, 'Aparência'], [120, 'Áudio'], [0, 'Áudio']]) {
      await scrollTo('settings-audio', below);
      await page.waitForFunction((text) => document.querySelector('nav [aria-current=true]')?.textContent === text, expected);
    }
    await page.evaluate(() => { document.querySelector('[data-testid=settings-page]').scrollTop = 0; });
    await page.waitForFunction(() => document.querySelector('nav [aria-current=true]')?.textContent === 'Conta');

    // Choosing a section marks it at once and brings it to the top.
    // (read in the same task as the click: the smooth scroll's own events then move the mark along)
    const marked = await page.evaluate(async () => {
      [...document.querySelectorAll('nav button')].find((b) => b.textContent === 'Integrações').click();
      for (let i = 0; i < 3; i++) await Promise.resolve();
      return document.querySelector('nav [aria-current=true]')?.textContent;
    });
    assert.equal(marked, 'Integrações');
    await page.waitForFunction(() => {
      const scroller = document.querySelector('[data-testid=settings-page]');
      const top = document.getElementById('settings-integracoes').getBoundingClientRect().top;
      return Math.abs(top - scroller.getBoundingClientRect().top) < 2
        && document.querySelector('nav [aria-current=true]')?.textContent === 'Integrações';
    });
    assert.equal(await page.getByTestId('mcp-badge').textContent(), 'Ativo');

    // A theme choice keeps the page open; Escape closes it.
    await page.getByRole('radio', { name: 'Escuro' }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await page.evaluate(() => localStorage.getItem('orlavine.theme')), 'dark');
    assert.equal(await page.getByTestId('settings-page').count(), 1);
    await page.keyboard.press('Escape');
    await page.getByTestId('settings-closed').waitFor();
  });

  it('keeps a chosen section marked until the user scrolls, and marks the last one at the end of the page', async () => {
    const { page } = await openSettings({}, { clock: false });
    const marked = (text) => page.waitForFunction((t) => document.querySelector('nav [aria-current=true]')?.textContent === t, text);
    const atEnd = () => page.waitForFunction(() => {
      const scroller = document.querySelector('[data-testid=settings-page]');
      return scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
    });
    // The storage section is short: its top never comes up to the spy line.
    const storageTop = () => page.evaluate(() => document.getElementById('settings-armazenamento').getBoundingClientRect().top
      - document.querySelector('[data-testid=settings-page]').getBoundingClientRect().top);

    await page.getByRole('button', { name: 'Armazenamento' }).click();
    await atEnd();
    assert.ok(await storageTop() > 120);
    // Two frames on, past the glide's last scroll events.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await activeNav(page), 'Armazenamento');

    // The user's own scrolling gives the mark back to the spy, and the end of the page marks the last section.
    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, -200);
    await marked('Integrações');
    await page.mouse.wheel(0, 4000);
    await atEnd();
    await marked('Armazenamento');
  });

  it('shows a picker choice at once and falls back to the old value when the change fails', async () => {
    const { page, called } = await openSettings({
      set_autostart: () => { throw 'Sem permissão para o início automático.'; },
      set_transcription_language: () => { throw 'persistir overlay: disco cheio'; },
    });
    const cases = [
      ['Iniciar com o sistema', 'Ligado', 'Desligado', 'Sem permissão para o início automático.', 'set_autostart', { enabled: false }],
      ['Idioma das reuniões', 'Automático', 'English', 'persistir overlay: disco cheio', 'set_transcription_language', { language: 'en' }],
    ];
    for (const [group, before, choice, error, command, args] of cases) {
      const radios = page.getByRole('radiogroup', { name: group });
      await radios.getByRole('radio', { name: before, exact: true }).and(page.locator('[aria-checked=true]')).waitFor();
      await radios.getByRole('radio', { name: choice, exact: true }).click();
      await radios.getByRole('radio', { name: before, exact: true }).and(page.locator('[aria-checked=true]')).waitFor();
      assert.equal(await radios.locator('..').getByRole('alert').textContent(), error, group);
      assert.deepEqual(called(command).map((c) => c.args), [args]);
    }
  });

  it('rereads the device list after a failed change, and keeps a configured device that is gone', async () => {
    let configured = 'Yeti (Blue)';
    const { page, called } = await openSettings({
      audio_devices: () => ({ ...structuredClone(DEVICES), input: configured }),
      set_audio_device: () => { throw 'persistir overlay: somente leitura'; },
    });
    const mic = page.getByRole('button', { name: 'Microfone', exact: true });
    await mic.waitFor();
    assert.equal(await mic.getByTestId('device-selected').textContent(), 'Blue · Desconectado');

    await mic.click();
    const options = page.getByRole('option');
    assert.deepEqual(await options.evaluateAll((items) => items.map((o) => o.innerText.replace(/\s+/g, ' ').trim())), [
      'Automático Microfone embutido, senão o padrão do sistema',
      'USB Audio Device Microfone Padrão',
      'Headset',
      'Blue Desconectado',
    ]);
    // The configured device is selected, and the list opens on it.
    assert.equal(await page.getByRole('option', { selected: true }).innerText().then((t) => t.split('\n')[0]), 'Blue');
    configured = null;
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.deepEqual(called('set_audio_device').map((c) => c.args), [{ kind: 'input', name: 'Microfone (USB Audio Device)' }]);
    await page.getByText('persistir overlay: somente leitura').waitFor();
    // The list read again after the failure holds what the program really keeps.
    await page.waitForFunction(() =>
      document.querySelector('[aria-label=Microfone] [data-testid=device-selected]')?.textContent
        === 'Automático · Microfone embutido, senão o padrão do sistema');
    assert.equal(called('audio_devices').length, 2);
  });

  it('saves the corrections 600 ms after the last change and flushes a pending change when the page closes', async () => {
    const { page, called } = await openSettings();
    const saves = () => called('update_corrections').map((c) => c.args.corrections);
    await page.getByLabel('Como saiu, correção 1').waitFor();
    await page.getByRole('button', { name: 'Adicionar correção' }).click();
    await page.getByLabel('Como saiu, correção 2').fill('Bex');
    await page.clock.runFor(500);
    await page.getByLabel('Correto, correção 2').pressSequentially('Bextarin');
    await page.clock.runFor(599);
    await barrier(page);
    assert.deepEqual(saves(), []);
    await page.clock.runFor(1);
    await barrier(page);
    assert.deepEqual(saves(), [{ Orla: 'orlavine', Bex: 'Bextarin' }]);

    // An empty side is left out; the whole dictionary goes each time.
    await page.getByLabel('Remover correção 1').click();
    await page.getByRole('button', { name: 'Adicionar correção' }).click();
    await page.getByLabel('Como saiu, correção 2').fill('teams');
    await page.clock.runFor(100);
    await page.keyboard.press('Escape');
    await page.getByTestId('settings-closed').waitFor();
    await barrier(page);
    assert.deepEqual(saves(), [{ Orla: 'orlavine', Bex: 'Bextarin' }, { Bex: 'Bextarin' }]);
    await page.clock.runFor(2000);
    assert.equal(saves().length, 2);
  });

  it('does not save corrections it could not read', async () => {
    const { page, called } = await openSettings({ get_corrections: () => { throw 'JSON inválido'; } });
    await page.getByText('JSON inválido').waitFor();
    await page.getByRole('button', { name: 'Adicionar correção' }).click();
    await page.getByLabel('Como saiu, correção 1').fill('a');
    await page.getByLabel('Correto, correção 1').fill('b');
    await page.clock.runFor(1000);
    await page.keyboard.press('Escape');
    await page.getByTestId('settings-closed').waitFor();
    assert.deepEqual(called('update_corrections'), []);
  });

  it('arms a prune button for 4 s and prunes on the second click', async () => {
    let files = 3;
    const { page, called } = await openSettings({
      recordings_usage: () => ({ files, bytes: files * 512 }),
      prune_recordings: (args) => {
        const freed = args.olderThanDays === null ? { files, bytes: files * 512 } : { files: 0, bytes: 0 };
        files -= freed.files;
        return freed;
      },
    });
    const storage = page.locator('#settings-armazenamento');
    await storage.getByText('em 3 gravações').waitFor();
    assert.equal(await storage.getByTestId('storage-total').textContent(), '1,5 KB');

    await storage.getByRole('button', { name: 'Tudo' }).click();
    await storage.getByRole('button', { name: 'Tudo: confirmar?' }).waitFor();
    // Another option takes the arming over.
    await storage.getByRole('button', { name: 'Mais de 1 semana' }).click();
    await storage.getByRole('button', { name: 'Mais de 1 semana: confirmar?' }).waitFor();
    assert.equal(await storage.getByRole('button', { name: 'Tudo', exact: true }).count(), 1);
    await page.clock.runFor(3999);
    assert.equal(await storage.locator('[data-armed]').count(), 1);
    await page.clock.runFor(1);
    await storage.getByRole('button', { name: 'Mais de 1 semana', exact: true }).waitFor();
    assert.equal(await storage.locator('[data-armed]').count(), 0);
    assert.deepEqual(called('prune_recordings'), []);

    await storage.getByRole('button', { name: 'Mais de 1 semana' }).click();
    await storage.getByRole('button', { name: 'Mais de 1 semana: confirmar?' }).click();
    await storage.getByText('Nenhum áudio nesse período.').waitFor();

    await storage.getByRole('button', { name: 'Tudo' }).click();
    await page.clock.runFor(2000);
    await storage.getByRole('button', { name: 'Tudo: confirmar?' }).click();
    await storage.getByText('1,5 KB liberados.').waitFor();
    await storage.getByText('em 0 gravações').waitFor();
    assert.deepEqual(called('prune_recordings').map((c) => c.args), [{ olderThanDays: 7 }, { olderThanDays: null }]);
    // Nothing left to delete: the buttons rest.
    assert.equal(await storage.locator('button:disabled').count(), 4);
  });

  it('shows the assistant server error state and its text', async () => {
    const { page } = await openSettings({
      mcp_status: () => ({ enabled: true, running: false, url: 'http://127.0.0.1:47823/mcp', error: 'porta 47823 ocupada' }),
    }, { locale: 'en-US' });
    await page.getByTestId('mcp-badge').waitFor();
    assert.equal(await page.getByTestId('mcp-badge').textContent(), 'Error');
    await page.getByText('porta 47823 ocupada').waitFor();
    await page.getByRole('button', { name: 'Copy address' }).waitFor();
    await page.getByRole('button', { name: 'Copy command' }).waitFor();
  });

  it('says the assistant server is not running because another program holds its port, naming the port', async () => {
    const error = 'não consegui abrir 127.0.0.1:47823: Address already in use (os error 98)';
    for (const [locale, said] of [
      ['pt-BR', 'O servidor MCP não está rodando: a porta 47823 já está em uso por outro programa.'],
      ['en-US', 'The MCP server is not running: port 47823 is already in use by another program.'],
    ]) {
      const { page } = await openSettings({
        mcp_status: () => ({ enabled: true, running: false, url: 'http://127.0.0.1:47823/mcp', error, port_taken: 47823 }),
      }, { locale });
      const alert = page.getByRole('alert');
      await alert.waitFor();
      const text = await alert.textContent();
      assert.ok(text.startsWith(said), text);
      assert.ok(text.endsWith(error), text);
    }
    // Any other failure shows its text alone.
    const { page } = await openSettings({
      mcp_status: () => ({ enabled: true, running: false, url: 'http://127.0.0.1:47823/mcp', error: 'o servidor parou' }),
    }, { locale: 'en-US' });
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'o servidor parou');
  });
});
