// Test harness: serves the built interface from 127.0.0.1 on a random port and runs Debian's
// chromium headless with a fresh profile, with the fake shell installed in every page.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const distDir = resolve(here, '../../dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff',
};

// A page of the same origin that only writes local storage: "another window" for the stores.
const WRITER_PAGE = '<!doctype html><meta charset="utf-8"><title>writer</title>';

/**
 * Serves ui/dist on 127.0.0.1 at a port of the system's choosing. `route(req, res, path)`, when
 * given, is asked first and answers the requests it returns true for.
 */
export async function startServer({ route } = {}) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (route && (await route(req, res, path))) return;
    if (path === '/__writer.html') {
      res.writeHead(200, { 'content-type': TYPES['.html'] }).end(WRITER_PAGE);
      return;
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => {
      server.closeAllConnections();
      server.close(done);
    }),
  };
}

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'orlavine-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORLAVINE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The answers of a fake program as one function (command, args, {label, page}). `replies` is such
 * a function, a program of fake-program.mjs, or a table whose entries are fixed answers or
 * functions of the call's arguments; an answer (or promise) is the reply, a throw (or rejection)
 * the command's error.
 */
export function answering(replies) {
  if (typeof replies === 'function') return replies;
  if (typeof replies?.answer === 'function') return replies.answer;
  return (command, args) => {
    const reply = replies?.[command];
    return typeof reply === 'function' ? reply(args) : reply ?? null;
  };
}

/**
 * One fake event bus for every page of a browser context: records each command with the label of
 * the window that sent it and delivers emitted events to the pages.
 */
export async function installFakeShell(context, replies = {}) {
  const calls = [];
  const answer = answering(replies);
  await exposeCounted(context, '__fakeInvoke', async (source, label, command, args) => {
    calls.push({ label, command, args });
    try {
      return { ok: true, value: (await answer(command, args, { label, page: source.page })) ?? null };
    } catch (error) {
      return { ok: false, value: error instanceof Error ? error.message : error };
    }
  });
  await context.exposeBinding('__fakeEmit', async (_source, target, event, payload) => {
    for (const page of context.pages()) {
      const label = await page.evaluate(() => new URLSearchParams(location.search).get('label') ?? 'main');
      if (target === null || target === label) await page.evaluate(([e, p]) => window.__fakeDeliver?.(e, p), [event, payload]);
    }
  });
  await context.addInitScript({ path: join(here, 'fake-shell.js') });
  return calls;
}

/**
 * Opens a page of `context` at `url` the way the window tests see it: the viewport, the language,
 * the colour scheme, the motion preference and the stored preferences set, and the page clock paused
 * at `now` before the page exists, so no page timer runs in real time (no install first, whose
 * running clock real time could carry past the pause on a busy machine).
 */
export async function openPausedPage(context, url, {
  viewport = { width: 1200, height: 780 }, locale = 'pt-BR', colorScheme = 'light', reducedMotion = 'reduce', storage = {}, now,
} = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme, reducedMotion });
  await page.addInitScript(([language, stored]) => {
    Object.defineProperty(navigator, 'language', { get: () => language });
    Object.defineProperty(navigator, 'languages', { get: () => [language] });
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, [locale, storage]);
  await page.clock.pauseAt(now);
  await page.goto(url);
  return page;
}

// Runs a closing popup's exit animation out on the paused page clock. The exit timer starts only
// once the popup is marked closing, which for a close that follows a backend answer can come after
// the test's last step has returned; moving the clock before that would leave the popup up for good.
export async function runOut(page, popup, ms) {
  await popup.and(page.locator('[data-closing], [data-closing] *')).waitFor();
  await page.clock.runFor(ms);
  await popup.waitFor({ state: 'detached' });
}

// Answers given so far per loaded document, over every counted binding of a context.
const answeredIn = new WeakMap();

/**
 * Exposes a binding the page calls through `window.__fakeCall(name, ...)`, whose answers `settled`
 * counts; `handle(source, ...args)` returns the {ok, value} reply.
 */
export async function exposeCounted(context, name, handle) {
  if (!answeredIn.has(context)) answeredIn.set(context, new Map());
  const answered = answeredIn.get(context);
  await context.exposeBinding(name, async (source, document, ...args) => {
    try {
      return await handle(source, ...args);
    } finally {
      answered.set(document, (answered.get(document) ?? 0) + 1);
    }
  });
}

/** Returns once every call the page made so far has reached the test (the page's calls arrive in order). */
export async function barrier(page) {
  await page.evaluate(() => window.__ORLAVINE__.invoke('__barrier'));
}

// Waits until the page has received every answer given to it, has run what follows from them
// (renders, effects, the calls and timers they start) and sends nothing more; the page's clock does
// not move and no real-time pause is trusted to be long enough. Answers a test holds back are not
// waited for.
export async function settled(page) {
  const answered = answeredIn.get(page.context());
  for (let round = 0; round < 50; round++) {
    const sent = await page.evaluate(() => window.__fakeSent);
    await barrier(page);
    const document = await page.evaluate(() => window.__fakeDocument);
    await page.evaluate(async (given) => {
      const task = () => new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
      while (window.__fakeReceived < given) await task();
      for (let i = 0; i < 10; i++) await task();
    }, answered.get(document) ?? 0);
    // Only the barrier went out during the round: nothing is left in motion.
    if ((await page.evaluate(() => window.__fakeSent)) === sent + 1) return;
  }
  assert.fail('the page kept sending calls while its clock stood still');
}

/** Boxes of the elements a selector finds, as plain objects. */
export const boxes = (page, selector) => page.locator(selector).evaluateAll((elements) => elements.map((e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
}));
/** The box of the first element a selector finds. */
export const box = async (page, selector) => (await boxes(page, selector))[0];
/** Whether one box lies within another (half a pixel of rounding allowed). */
export const inside = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5
  && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

/** The calls of one command in a call log. */
export const named = (calls, command) => calls.filter((c) => c.command === command);

/** Waits on the test's side until the call log shows a condition, polling every 20 ms for at most 30 s. */
export async function waitUntil(condition) {
  for (let i = 0; i < 1500 && !condition(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(condition(), 'condition not reached');
}
