// The real native side through the test host, driven from Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { openBrowser } from './browser.mjs';
import { startHost } from './host.mjs';

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function appPage(label = 'main') {
  const page = await browser.context.newPage();
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=${label}`);
  await page.waitForFunction(() => window.__ORLAVINE__ !== undefined);
  return page;
}

test('a command call reaches the native dispatcher and its reply comes back', async () => {
  const page = await appPage('widget');
  const result = await page.evaluate(async () => {
    const b = window.__ORLAVINE__;
    const out = {};
    out.echo = await b.invoke('echo', { text: 'olá </script>', n: [1, 2.5, null] });
    out.async = await b.invoke('echo_async', { k: true });
    out.noArgs = await b.invoke('echo');
    out.fail = await b.invoke('fail', { message: 'Reunião não encontrada.' }).then(
      () => 'resolved',
      (e) => e,
    );
    out.unknown = await b.invoke('Echo').then(
      () => 'resolved',
      (e) => e,
    );
    return out;
  });
  assert.deepEqual(result.echo, { args: { text: 'olá </script>', n: [1, 2.5, null] }, window: 'widget' });
  assert.deepEqual(result.async, { args: { k: true } });
  assert.deepEqual(result.noArgs, { args: {}, window: 'widget' });
  assert.equal(result.fail, 'Reunião não encontrada.');
  assert.equal(result.unknown, 'Command Echo not found');
  await page.close();
});

test('page-side shell operations answer for the calling window, or read the window named', async () => {
  // The widget stays where it is put while nothing records (the call prompt places itself at start).
  const page = await appPage('widget');
  const result = await page.evaluate(async () => {
    const w = window.__ORLAVINE__.window;
    await w.setPosition(30, 40);
    const out = {
      label: w.label,
      version: await window.__ORLAVINE__.app.getVersion(),
      size: await w.outerSize(),
      position: await w.outerPosition(),
      mainSize: await w.outerSize('main'),
      audioBase: window.__ORLAVINE__.audioBase,
    };
    await w.setPosition(878.4, 12, 'physical');
    out.physical = await w.outerPosition();
    out.unknown = await w.outerPosition('nowhere').then(() => 'resolved', (e) => e);
    return out;
  });
  assert.equal(result.label, 'widget');
  assert.equal(result.version, '0.2.3');
  assert.deepEqual(result.size, { width: 164, height: 68 });
  assert.deepEqual(result.position, { x: 30, y: 40 });
  assert.deepEqual(result.mainSize, { width: 1100, height: 720 });
  assert.deepEqual(result.physical, { x: 878, y: 12 });
  assert.equal(result.unknown, 'window nowhere not found');
  assert.ok(result.audioBase.startsWith(`${host.origin}/t/`));
  await page.close();
});

test('an event emitted natively reaches the page, and page events reach other windows', async () => {
  const main = await appPage('main');
  const widget = await appPage('widget');
  for (const page of [main, widget]) {
    await page.evaluate(() => {
      window.got = [];
      window.__ORLAVINE__.listen('session:changed', (p) => window.got.push(['session:changed', p]));
      window.__ORLAVINE__.listen('ui:hello', (p) => window.got.push(['ui:hello', p]));
    });
  }
  // The event stream opens on its own time: emit until the page has one.
  await main.evaluate(async () => {
    for (const end = Date.now() + 30000; Date.now() < end && window.got.length === 0;) {
      await window.__ORLAVINE__.invoke('emit', { event: 'session:changed', payload: '20250102-030405-006' });
      await new Promise((r) => setTimeout(r, 50));
    }
  });
  const got = await main.evaluate(() => window.got);
  assert.deepEqual(got[0], ['session:changed', '20250102-030405-006']);

  await widget.waitForFunction(() => window.got.length > 0, null, { timeout: 30000 });
  await widget.evaluate(() => { window.got = []; });
  // The widget's stream is open now (it got the native event): one page event suffices.
  await main.evaluate(() => window.__ORLAVINE__.emitTo('widget', 'ui:hello', { from: 'main' }));
  await widget.waitForFunction(() => window.got.some((e) => e[0] === 'ui:hello'), null, { timeout: 30000 });
  assert.deepEqual((await widget.evaluate(() => window.got)).find((e) => e[0] === 'ui:hello'), ['ui:hello', { from: 'main' }]);
  await main.close();
  await widget.close();
});

function rawPost(headers) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: host.port, path: '/invoke', method: 'POST', headers: { 'Content-Type': 'application/json', ...headers } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify({ kind: 'invoke', name: 'echo', args: {} }));
  });
}

test('calls without the token, with a foreign Origin or a foreign Host are refused', async () => {
  const token = { 'X-Orlavine-Token': host.token };
  assert.equal(await rawPost({ ...token }), 200);
  assert.equal(await rawPost({}), 401);
  assert.equal(await rawPost({ 'X-Orlavine-Token': 'x'.repeat(host.token.length) }), 401);
  assert.equal(await rawPost({ ...token, Origin: 'https://evil.example' }), 403);
  assert.equal(await rawPost({ ...token, Host: `evil.example:${host.port}` }), 403);

  // A page of another origin cannot call, even holding the token.
  const page = await browser.context.newPage();
  await page.route('http://localhost:1/**', (route) => route.fulfill({ contentType: 'text/html', body: '<p>elsewhere</p>' }));
  await page.goto('http://localhost:1/');
  const outcome = await page.evaluate(async ({ origin, token }) => {
    try {
      const r = await fetch(`${origin}/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Orlavine-Token': token },
        body: JSON.stringify({ name: 'echo' }),
      });
      return `status ${r.status}`;
    } catch (e) {
      return 'refused';
    }
  }, { origin: host.origin, token: host.token });
  assert.equal(outcome, 'refused');
  await page.close();
});

test('the content-security policy blocks scripts from elsewhere', async () => {
  const page = await appPage('main');
  const violated = await page.evaluate(
    (port) =>
      new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective));
        const s = document.createElement('script');
        s.src = `http://localhost:${port}/assets/fixture.js`;
        document.head.appendChild(s);
        setTimeout(() => resolve('none'), 30000);
      }),
    host.port,
  );
  assert.match(violated, /^script-src/);
  await page.close();
});

test('the welcome screen names the service host the program uses', async () => {
  // A second program pointed elsewhere through the environment; signed out, so it greets.
  const elsewhere = await startHost({ ORLAVINE_API_BASE: 'http://127.0.0.1:9' });
  try {
    const page = await browser.context.newPage();
    await page.goto(`${elsewhere.origin}/index.html?token=${elsewhere.token}&label=main`);
    const note = page.locator('[data-welcome]').getByText(/^Vamos abrir /);
    await note.waitFor({ timeout: 30000 });
    assert.equal(await note.textContent(), 'Vamos abrir 127.0.0.1:9 no seu navegador. Depois de entrar, o app volta sozinho para cá.');
    await page.close();
  } finally {
    await elsewhere.stop();
  }
});
