import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { installFakeShell, settled, startBrowser, startServer, waitUntil } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

// Each case gets a fresh profile: no stored preference leaks from one case to the next.
async function freshBrowser(options = {}) {
  browser = await startBrowser();
  const calls = await installFakeShell(browser.context, options.replies);
  return { context: browser.context, calls };
}

async function openWindow(context, label, { locale, colorScheme } = {}) {
  const page = await context.newPage();
  if (colorScheme) await page.emulateMedia({ colorScheme });
  if (locale) {
    await page.addInitScript((language) => {
      Object.defineProperty(navigator, 'language', { get: () => language });
      Object.defineProperty(navigator, 'languages', { get: () => [language] });
    }, locale);
  }
  const query = label === undefined ? '' : `?label=${encodeURIComponent(label)}`;
  await page.goto(`${server.origin}/${query}`);
  await page.waitForSelector('#root > *');
  return page;
}

// The widget and the call prompt have no frame of their own: the pill's tooltip and the card's title name them;
// the main window's close button label serves as its caption.
const CAPTION = `(document.querySelector('[data-placeholder]')?.getAttribute('aria-label')
  ?? document.querySelector('[data-view] .titlebar-close')?.getAttribute('aria-label')
  ?? document.querySelector('[data-testid=widget]')?.getAttribute('title')
  ?? document.querySelector('[data-testid=call-prompt] h2')?.textContent)`;
const VIEW = `(document.querySelector('[data-placeholder]')?.getAttribute('data-placeholder')
  ?? document.querySelector('[data-view]')?.getAttribute('data-view')
  ?? (document.querySelector('.widget-wrap') ? 'widget' : null)
  ?? (document.querySelector('[data-testid=call-prompt]') ? 'callprompt' : null))`;
const rootMarks = (page) => page.evaluate(`({
  window: document.documentElement.dataset.window ?? null,
  theme: document.documentElement.dataset.theme ?? null,
  lang: document.documentElement.lang,
  view: ${VIEW},
  caption: ${CAPTION},
})`);

describe('window root', { timeout: 300_000 }, () => {
  after(async () => {
    await browser?.close();
  });

  it('routes each label to its view and an unreadable or unknown label to main', async () => {
    const { context, calls } = await freshBrowser();
    const cases = [
      ['main', { window: null, view: 'main' }],
      ['widget', { window: 'widget', view: 'widget' }],
      ['callprompt', { window: 'callprompt', view: 'callprompt' }],
      ['__unreadable', { window: null, view: 'main' }],
      ['settings', { window: null, view: 'main' }],
      [undefined, { window: null, view: 'main' }],
    ];
    for (const [label, expected] of cases) {
      const page = await openWindow(context, label);
      const marks = await rootMarks(page);
      assert.deepEqual({ window: marks.window, view: marks.view }, expected, `label ${label}`);
      assert.equal(await page.title(), 'orlavine');
      await page.close();
    }
    // Only pages that run as main report the interface language.
    const senders = calls.filter((c) => c.command === 'set_ui_language').map((c) => c.label);
    assert.deepEqual(senders, ['main', '__unreadable', 'settings', null]);
    await browser.close();
    browser = undefined;
  });

  it('resolves the system language from the browser language', async () => {
    const { context, calls } = await freshBrowser();
    for (const [locale, lang, caption] of [
      ['pt-PT', 'pt-BR', 'Fechar'],
      ['pt-BR', 'pt-BR', 'Fechar'],
      ['en-GB', 'en', 'Close'],
      ['es-ES', 'en', 'Close'],
    ]) {
      const page = await openWindow(context, 'main', { locale });
      const marks = await rootMarks(page);
      assert.deepEqual([marks.lang, marks.caption], [lang, caption], locale);
      await page.close();
    }
    assert.deepEqual(calls.filter((c) => c.command === 'set_ui_language').map((c) => c.args.language), ['pt', 'pt', 'en', 'en']);
    await browser.close();
    browser = undefined;
  });

  it('starts light on a dark system until the user picks system or dark', async () => {
    const { context } = await freshBrowser();
    const page = await openWindow(context, 'main', { colorScheme: 'dark' });
    assert.equal((await rootMarks(page)).theme, 'light');
    const ink = () => page.evaluate(() => getComputedStyle(document.body).color);
    assert.equal(await ink(), 'rgb(35, 33, 26)');

    await page.evaluate(() => localStorage.setItem('orlavine.theme', 'system'));
    await page.reload();
    await page.waitForSelector('#root > *');
    assert.equal((await rootMarks(page)).theme, 'dark');
    assert.equal(await ink(), 'rgb(241, 239, 230)');

    // A value outside the list counts as the default.
    await page.evaluate(() => localStorage.setItem('orlavine.theme', 'sepia'));
    await page.reload();
    await page.waitForSelector('#root > *');
    assert.equal((await rootMarks(page)).theme, 'light');
    await browser.close();
    browser = undefined;
  });

  it('carries a language change to every window and reports it once from main', async () => {
    // A recording about to stop at the call's end: the pill and the countdown card both show.
    const status = { state: 'recording', session: { id: 'x', title: 'x', state: 'recording', started_at: 1 },
      call_active: false, call_end_stop_in: 7, silence_stop_in: null };
    const { context, calls } = await freshBrowser({ replies: { status } });
    const main = await openWindow(context, 'main', { locale: 'pt-BR' });
    const widget = await openWindow(context, 'widget', { locale: 'pt-BR' });
    const prompt = await openWindow(context, 'callprompt', { locale: 'pt-BR' });
    await widget.waitForSelector('[data-testid=widget]');
    await prompt.waitForSelector('[data-testid=call-prompt] h2');
    assert.equal((await rootMarks(widget)).caption, 'Abrir orlavine');
    assert.equal((await rootMarks(prompt)).caption, 'A chamada terminou');
    const languageCalls = () => calls.filter((c) => c.command === 'set_ui_language');
    assert.deepEqual(languageCalls().map((c) => [c.label, c.args.language]), [['main', 'pt']]);

    // The settings page writes the preference; every other window hears it through storage.
    const writer = await context.newPage();
    await writer.goto(`${server.origin}/__writer.html`);
    await writer.evaluate(() => localStorage.setItem('orlavine.language', 'en'));

    for (const [page, text] of [[main, 'Close'], [widget, 'Open orlavine'], [prompt, 'Call ended']]) {
      await page.waitForFunction(`${CAPTION} === ${JSON.stringify(text)}`, null, { timeout: 30_000 });
      assert.equal((await rootMarks(page)).lang, 'en');
    }
    // Main reports the change; the other windows, once they have run all that follows from it, report nothing.
    await waitUntil(() => languageCalls().length >= 2);
    for (const page of [main, widget, prompt]) await settled(page);
    assert.deepEqual(languageCalls().map((c) => [c.label, c.args.language]), [['main', 'pt'], ['main', 'en']]);

    // The shared event bus reaches every window.
    const heard = await main.evaluate(() => new Promise((done) => {
      const off = window.__ORLAVINE__.listen('folders:update', () => { off(); done(true); });
      window.__ORLAVINE__.emit('folders:update', null);
    }));
    assert.equal(heard, true);
    await browser.close();
    browser = undefined;
  });
});
