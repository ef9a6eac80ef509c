// Runs the scenes of scenes.mjs in WebKitGTK: each scene is loaded at each window size against its
// fake program, brought from state to state, and each state is left to come to rest, inspected in
// the page and pictured in each look (language and theme). The Chromium suite's fake shell
// (../browser/fake-shell.js) is the page's shell; page-bridge.js carries its calls to this server.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answering, distDir, startServer } from '../browser/harness.mjs';
import { contrastProblems } from './contrast.mjs';
import { KEY, WebKit } from './webkit.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));

/** Where the pictures go: ORLAVINE_WEBKIT_SHOTS, else a folder beside the suite that git ignores. */
export const SHOTS = process.env.ORLAVINE_WEBKIT_SHOTS ?? resolve(here, 'shots');

export const SIZES = [[1100, 720], [820, 560]];
export const LOOKS = [['pt', 'light'], ['pt', 'dark'], ['en', 'light'], ['en', 'dark']];

// A few seconds of a 16 kHz tone, the recording every playable meeting points at.
function toneWav(seconds, hz) {
  const count = seconds * 16000;
  const data = Buffer.alloc(44 + count * 2);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + count * 2, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(16000, 24);
  data.writeUInt32LE(32000, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(count * 2, 40);
  for (let i = 0; i < count; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / 16000)), 44 + i * 2);
  return data;
}

/** A command's answer that never comes: the page waits, as on a slow or stuck program. */
export const HELD = Symbol('held');

/** The server of the built page, the fake program of the scene being shown and its event streams. */
export async function startSceneServer() {
  const streams = new Set();
  const state = { answer: () => null };
  const shell = await readFile(join(here, '../browser/fake-shell.js'));
  const bridge = await readFile(join(here, 'page-bridge.js'));
  const audio = toneWav(8, 440);
  const send = (label, message) => {
    for (const stream of streams) {
      if (label === null || stream.label === label) stream.res.write(`data: ${JSON.stringify(message)}\n\n`);
    }
  };
  // What the fake program knows of the page it answers: fake-program.mjs delivers events through it.
  const page = (label) => ({ evaluate: async (fn, arg) => send(label, { script: String(fn), arg }) });
  const body = (req) => new Promise((done) => {
    let text = '';
    req.on('data', (chunk) => {
      text += chunk;
    });
    req.on('end', () => done(JSON.parse(text || 'null')));
  });
  const json = (res, value) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(value));

  const server = await startServer({
    route: async (req, res, path) => {
      if (path === '/' || path === '/index.html') {
        const html = await readFile(join(distDir, 'index.html'), 'utf8');
        const scripts = '<script src="/__webkit/page-bridge.js"></script><script src="/__webkit/fake-shell.js"></script>';
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(html.replace('<head>', `<head>${scripts}`));
        return true;
      }
      if (path === '/__webkit/page-bridge.js' || path === '/__webkit/fake-shell.js') {
        res.writeHead(200, { 'content-type': 'text/javascript' }).end(path.endsWith('bridge.js') ? bridge : shell);
        return true;
      }
      if (path === '/__webkit/frame.html') {
        const params = new URL(req.url, 'http://x').searchParams;
        const src = params.get('src').replaceAll('&', '&amp;').replaceAll('"', '&quot;');
        const frame = `<!doctype html><body style="margin:0;padding:16px;background:#5f6368"><iframe src="${src}"`
          + ` style="display:block;border:0;width:${Number(params.get('width'))}px;height:${Number(params.get('height'))}px"></iframe>`;
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(frame);
        return true;
      }
      if (path.startsWith('/__webkit/audio/')) {
        res.writeHead(200, { 'content-type': 'audio/wav', 'content-length': audio.length }).end(audio);
        return true;
      }
      if (path === '/__webkit/events') {
        const stream = { label: new URL(req.url, 'http://x').searchParams.get('label'), res };
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
        res.write(': open\n\n');
        streams.add(stream);
        req.on('close', () => streams.delete(stream));
        return true;
      }
      if (path === '/__webkit/invoke') {
        const { label, command, args } = await body(req);
        try {
          const value = await state.answer(command, args, { label, page: page(label) });
          // The page is told that this call stays open, so that it can still come to rest.
          if (value === HELD) {
            send(label, { held: true });
            return true;
          }
          json(res, { ok: true, value: value ?? null });
        } catch (error) {
          json(res, { ok: false, value: error instanceof Error ? error.message : error });
        }
        return true;
      }
      if (path === '/__webkit/emit') {
        const { target, event, payload } = await body(req);
        send(target, { event, payload });
        json(res, null);
        return true;
      }
      return false;
    },
  });
  return {
    origin: server.origin,
    close: server.close,
    /** The program answering the page's commands from now on. */
    use(program) {
      state.answer = answering(program);
    },
  };
}

/**
 * The address of a window of the page: its label, the preferences stored before it starts and,
 * when given, the start time of its clock. Each address is new, so each load is a fresh document.
 */
export function windowUrl(origin, { label = 'main', storage = {}, clock } = {}) {
  const query = new URLSearchParams({ label, storage: JSON.stringify(storage), load: `${Date.now()}-${Math.random()}` });
  if (clock) query.set('clock', String(clock));
  return `${origin}/?${query}`;
}

/**
 * What the page shows wrongly at rest: text cut off, anything wider than the window, a control
 * outside it or cut by its box, and a view transition started. Runs in the page.
 */
function inspect() {
  const W = innerWidth;
  const H = innerHeight;
  const problems = [];
  const name = (el) => {
    const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent || el.getAttribute('placeholder') || '';
    const id = el.getAttribute('data-testid') ? `[${el.getAttribute('data-testid')}]` : '';
    return `<${el.tagName.toLowerCase()}${id}> "${label.trim().replace(/\s+/g, ' ').slice(0, 50)}"`;
  };
  const shown = (el) => {
    if (el.closest('[aria-hidden="true"], [inert], [hidden]')) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible' || style.display === 'none') return false;
    for (let node = el; node; node = node.parentElement) {
      if (Number(getComputedStyle(node).opacity) === 0) return false;
    }
    const r = el.getBoundingClientRect();
    return r.width > 2 && r.height > 2;
  };
  const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible';
  const scrolls = (style, axis) => /auto|scroll/.test(axis === 'x' ? style.overflowX : style.overflowY);
  const round = (n) => Math.round(n);
  const at = (b) => `${round(b.left)},${round(b.top)} ${round(b.right - b.left)}×${round(b.bottom - b.top)}`;
  const outside = (a, b) => a.left < b.left - 1 || a.right > b.right + 1 || a.top < b.top - 1 || a.bottom > b.bottom + 1;
  // Where a box inside `from` can be brought into view: along an axis that an ancestor scrolls,
  // anywhere inside that ancestor; an ancestor that only clips must hold it whole. Returns the
  // ancestor that cuts it (or null) and the box as it can be seen; the walk ends early at an
  // ancestor `until` accepts (`ended`).
  const reach = (from, start, until = () => false) => {
    const box = { ...start };
    for (let node = from; node && node !== document.documentElement; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (until(style)) return { cut: null, box, ended: true };
      if (!clips(style)) continue;
      const b = node.getBoundingClientRect();
      if (scrolls(style, 'x') && node.scrollWidth > node.clientWidth) {
        Object.assign(box, { left: b.left, right: b.left + Math.min(box.right - box.left, b.width) });
      }
      if (scrolls(style, 'y') && node.scrollHeight > node.clientHeight) {
        Object.assign(box, { top: b.top, bottom: b.top + Math.min(box.bottom - box.top, b.height) });
      }
      if (outside(box, b)) return { cut: node, box, ended: true };
    }
    return { cut: null, box, ended: false };
  };
  const view = { left: 0, top: 0, right: W, bottom: H };

  // The text of an editable title or transcript line: every line shows.
  for (const field of document.querySelectorAll('textarea')) {
    if (!shown(field) || scrolls(getComputedStyle(field), 'y')) continue;
    if (field.scrollHeight > field.clientHeight + 1) {
      problems.push(`text field cut: ${name(field)} shows ${field.clientHeight} of ${field.scrollHeight} px`);
    }
  }
  // Text cut off by a box that clips without scrolling: some of its lines or letters fall outside
  // it. Text a list scrolls to is not cut, nor text cut on purpose with an ellipsis.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    if (!text.textContent.trim() || !text.parentElement || !shown(text.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(text);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (rects.length === 0) continue;
    const words = `"${text.textContent.trim().slice(0, 40)}"`;
    const ellipsis = (style) => style.textOverflow === 'ellipsis' || (style.webkitLineClamp && style.webkitLineClamp !== 'none');
    const { cut, box, ended } = reach(text.parentElement, {
      left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)),
      top: Math.min(...rects.map((r) => r.top)), bottom: Math.max(...rects.map((r) => r.bottom)),
    }, ellipsis);
    if (cut) problems.push(`text cut by its box: ${words} in ${name(cut)} at ${at(cut.getBoundingClientRect())}`);
    else if (!ended && outside(box, view)) problems.push(`text outside the window: ${words} at ${at(box)}`);
  }
  // Text cut on purpose, with an ellipsis or a clamp: its whole text shows under the pointer (a
  // title on it or on a box around it) and reaches assistive technology (a control named by a
  // label of its own has the text in that label or in its title).
  const flat = (text) => (text ?? '').trim().replace(/\s+/g, ' ');
  for (const el of document.body.querySelectorAll('*')) {
    const style = getComputedStyle(el);
    const clamped = style.webkitLineClamp && style.webkitLineClamp !== 'none';
    if (style.textOverflow !== 'ellipsis' && !clamped) continue;
    const cutShort = clamped ? el.scrollHeight > el.clientHeight + 1 : el.scrollWidth > el.clientWidth + 1;
    if (!cutShort || !shown(el)) continue;
    const whole = flat(el.textContent);
    if (whole === '') continue;
    const tips = [];
    for (let tip = el.closest('[title]'); tip; tip = tip.parentElement?.closest('[title]') ?? null) tips.push(flat(tip.getAttribute('title')));
    if (!tips.some((tip) => tip.includes(whole))) {
      problems.push(`text cut without its whole text on hover: "${whole.slice(0, 50)}" shows ${el.clientWidth} of ${el.scrollWidth} px`);
    }
    const control = el.closest('button, a[href], [role=option], [role=menuitem], [role=menuitemcheckbox], [role=tab], label');
    const label = control?.getAttribute('aria-label');
    if (label != null && !flat(label).includes(whole) && !flat(control.getAttribute('title')).includes(whole)) {
      problems.push(`text cut and named short to assistive technology: "${whole.slice(0, 50)}" in "${flat(label).slice(0, 50)}"`);
    }
  }
  // The window scrolls sideways, or a box is wider than the window.
  for (const root of [document.documentElement, document.body]) {
    if (root.scrollWidth > W + 1) problems.push(`the page is ${root.scrollWidth} px wide in a ${W} px window`);
  }
  for (const el of document.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width > W + 1 && shown(el)) problems.push(`wider than the window: ${name(el)} ${round(r.width)} px`);
  }
  // Boxes that scroll sideways although nothing of the page scrolls sideways.
  for (const el of document.body.querySelectorAll('*')) {
    const style = getComputedStyle(el);
    if (scrolls(style, 'x') && el.scrollWidth > el.clientWidth + 1 && shown(el)) {
      problems.push(`scrolls sideways: ${name(el)} ${el.scrollWidth} px in ${el.clientWidth} px`);
    }
  }
  // Every control lies inside the window, or inside a list that scrolls to it, and no box it sits
  // in cuts it.
  const controls = document.querySelectorAll(
    'button, a[href], input:not([type=hidden]), textarea, select, [role=button], [role=tab], [role=switch], '
      + '[role=checkbox], [role=radio], [role=menuitem], [role=menuitemcheckbox], [role=option], [role=slider], [tabindex="0"]',
  );
  for (const control of controls) {
    if (!shown(control)) continue;
    const r = control.getBoundingClientRect();
    const { cut, box } = reach(control.parentElement, { left: r.left, right: r.right, top: r.top, bottom: r.bottom });
    if (cut) {
      problems.push(`control cut by its box: ${name(control)} at ${at(box)} in ${name(cut)} at ${at(cut.getBoundingClientRect())}`);
    } else if (outside(box, view)) {
      problems.push(`control outside the window: ${name(control)} at ${at(box)}`);
    }
  }
  if (window.__viewTransitions > 0) problems.push(`${window.__viewTransitions} view transition(s) started`);
  return [...new Set(problems)];
}

// The page at rest: every call answered, fonts loaded, and no animation or transition left to
// run: those that end are run to their end at once (a screen is inspected as it stands once its
// motion is over); the endless ones, a spinner or a pulsing dot, run on. Quiet over a few frames in
// a row, since a finished entrance can start what follows it.
async function atRest() {
  await document.fonts.ready;
  const task = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  let quiet = 0;
  for (let i = 0; i < 20000 && quiet < 10; i++) {
    let busy = window.__fakeSent !== window.__fakeReceived + (window.__fakeHeld ?? 0);
    for (const animation of document.getAnimations()) {
      const timing = animation.effect?.getComputedTiming();
      if (animation.playState !== 'running' || !timing || timing.iterations === Infinity) continue;
      animation.finish();
      busy = true;
    }
    quiet = busy ? 0 : quiet + 1;
    // Most turns are tasks; every few a frame, for what waits on the next one (layout observers).
    await (i % 4 === 3 ? frame() : task());
  }
  await frame();
  return quiet >= 10;
}

// Another window's change of the language and theme preferences, as the page's stores receive it.
function lookAs([language, theme]) {
  for (const [key, value] of [['orlavine.language', language], ['orlavine.theme', theme]]) {
    const oldValue = localStorage.getItem(key);
    if (oldValue === value) continue;
    localStorage.setItem(key, value);
    window.dispatchEvent(new StorageEvent('storage', { key, oldValue, newValue: value, storageArea: localStorage }));
  }
}

/** The page of one look of a scene, with what the scenes do to it. */
export class ScenePage {
  constructor(webkit, program, language) {
    this.webkit = webkit;
    // The fake program answering the page, for steps that change what it answers next.
    this.program = program;
    this.language = language;
  }

  /** A text of the page as the scenes give it: one text, or [Portuguese, English]. */
  say(text) {
    return Array.isArray(text) ? text[this.language === 'en' ? 1 : 0] : text;
  }

  run(fn, ...args) {
    return this.webkit.run(fn, ...args);
  }

  /**
   * Waits until the selector matches a shown element (a function of the page instead: until it
   * is true; it runs in the page, so it uses nothing of the test's scope).
   */
  waitFor(what, limit = 30_000) {
    return this.until(typeof what === 'function' ? String(what) : null, what, false, limit);
  }

  /** Waits until the selector matches no element. */
  waitGone(selector, limit = 30_000) {
    return this.until(null, selector, true, limit);
  }

  async until(test, selector, absent, limit) {
    const ok = await this.run(async (fn, css, none, ms) => {
      const check = fn ? new Function(`return (${fn})`)() : () => {
        const el = document.querySelector(css);
        return none ? !el : !!el && el.getClientRects().length > 0;
      };
      const end = performance.now() + ms;
      while (performance.now() < end) {
        if (check()) return true;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return check();
    }, test, test ? null : selector, absent, limit);
    if (!ok) throw new Error(`${absent ? 'still shown' : 'not shown'}: ${test ?? selector}`);
  }

  /**
   * Waits for the first shown element matching `selector` whose accessible name, tooltip,
   * placeholder or text is `text` or starts with it, marks it, and scrolls the lists holding it
   * until it is in view, as a user scrolls before a click; the element's own selector.
   */
  async find(selector, text, limit = 30_000) {
    const mark = await this.run(async (css, wanted, ms) => {
      const names = (el) => [el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('placeholder'), el.textContent]
        .map((n) => (n ?? '').trim().replace(/\s+/g, ' '));
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      // Waited for, as a user waits for what a click or a list brings.
      let el = null;
      for (const end = performance.now() + ms; !el && performance.now() < end; await frame()) {
        el = [...document.querySelectorAll(css)].find((e) => e.getClientRects().length > 0
          && (wanted === null || names(e).some((n) => n !== '' && n.startsWith(wanted))));
      }
      if (!el) return null;
      // Centred, clear of what floats over a list's ends; the scroll's own events are out before
      // the click, which they would otherwise reach as a scroll outside an opening menu.
      el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
      for (let i = 0; i < 2; i++) await frame();
      const id = `m${Math.random().toString(36).slice(2)}`;
      el.setAttribute('data-scene-mark', id);
      return `[data-scene-mark="${id}"]`;
    }, selector, text == null ? null : this.say(text), limit);
    if (!mark) throw new Error(`no ${selector} ${text == null ? '' : this.say(text)}`);
    return mark;
  }

  /** A real click on the element (`text` picks among several by accessible name or text). */
  async click(selector, text) {
    await this.webkit.click(await this.find(selector, text));
  }

  /**
   * The browser's context-menu request at the element's centre. Sent from the page: this
   * WebKitWebDriver releases a secondary button as the main one, so a driven right click also
   * clicks, which a user's right click does not.
   */
  async rightClick(selector, text) {
    await this.run((css) => {
      const el = document.querySelector(css);
      const r = el.getBoundingClientRect();
      const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, buttons: 2, ...at }));
    }, await this.find(selector, text));
  }

  async doubleClick(selector, text) {
    await this.webkit.doubleClick(await this.find(selector, text));
  }

  /** The pointer over the element, as a user's before a click. */
  async hover(selector, text) {
    await this.webkit.hover(await this.find(selector, text));
  }

  /** Selects the whole text of a field and types `text` over it. */
  async replaceText(selector, label, text) {
    await this.click(selector, label);
    await this.webkit.keys([KEY.control, 'a']);
    await this.webkit.keys(...text);
  }

  keys(...values) {
    return this.webkit.keys(...values);
  }

  /** Moves the page's clock on (scenes with a `clock`). */
  runFor(ms) {
    return this.run((n) => window.__clock.runFor(n), ms);
  }

  settle() {
    return this.run(atRest);
  }
}

/** One WebKit and one server for a test file; `show` renders a scene in every look it has. */
export async function startSuite() {
  const server = await startSceneServer();
  const webkit = await WebKit.start();
  await mkdir(SHOTS, { recursive: true });
  let viewport = null;
  return {
    webkit,
    async close() {
      await webkit.close();
      await server.close();
    },
    /**
     * Shows `scene` at each of its sizes and in each of its languages, each of its states in each
     * theme; the problems found, one line each, prefixed with where they showed. The scene is
     * loaded once per size and language, and its states are reached one after the other as a
     * user would (texts a view made when it opened stay in the language it opened in, so each
     * language has its own start); after each state the other themes follow as another window's
     * change of the preference reaches the page, so the state stays as it was. A picture of every
     * look of every state goes to SHOTS.
     */
    async show(scene) {
      const problems = [];
      const states = scene.states ?? [{ name: scene.name, steps: scene.steps }];
      const framed = (scene.window ?? 'main') !== 'main';
      const languages = [...new Set((scene.looks ?? LOOKS).map(([language]) => language))];
      for (const [width, height] of scene.sizes ?? SIZES) {
        if (!framed && viewport !== `${width}x${height}`) {
          await webkit.setViewport(width, height);
          viewport = `${width}x${height}`;
        }
        for (const language of languages) {
          const looks = (scene.looks ?? LOOKS).filter(([l]) => l === language);
          const program = (scene.program ?? (() => null))();
          server.use(program);
          // The small windows are smaller than the browser's own window can be: they show in a
          // frame of their size, over a desktop's grey.
          const url = windowUrl(server.origin, {
            label: scene.window,
            storage: { 'orlavine.language': language, 'orlavine.theme': looks[0][1], ...scene.storage },
            clock: scene.clock,
          });
          if (framed) {
            await webkit.goto(`${server.origin}/__webkit/frame.html?${new URLSearchParams({ src: url, width, height })}`);
            await webkit.frame(0);
          } else {
            await webkit.goto(url);
          }
          const page = new ScenePage(webkit, program, language);
          try {
            await page.waitFor(scene.ready ?? 'body');
          } catch (error) {
            problems.push(`${scene.name} ${width}×${height} ${language}: ${error.message}`);
            continue;
          }
          for (const state of states) {
            try {
              await page.run(lookAs, looks[0]);
              await state.steps?.(page, { width, height });
            } catch (error) {
              problems.push(`${state.name} ${width}×${height} ${language}: ${error.message}`);
            }
            for (const look of looks) {
              const where = `${state.name} ${width}×${height} ${look.join(' ')}`;
              try {
                await page.run(lookAs, look);
                if (!(await page.settle())) problems.push(`${where}: the page did not come to rest`);
                for (const problem of await page.run(inspect)) problems.push(`${where}: ${problem}`);
                for (const problem of await page.run(contrastProblems)) problems.push(`${where}: ${problem}`);
              } catch (error) {
                problems.push(`${where}: ${error.message}`);
              }
              // The whole viewport: WebKitGTK pictures a frame on its own as black.
              if (framed) await webkit.frame(null);
              const picture = await webkit.screenshot();
              if (framed) await webkit.frame(0);
              await writeFile(join(SHOTS, `${state.name}-${width}x${height}-${look.join('-')}.png`), picture);
            }
          }
        }
      }
      return problems;
    },
  };
}

/**
 * The tests of one group of scenes (scenes.mjs): one test per scene, failing with every problem
 * it showed in any look.
 */
export function screensOf(scenes, { describe, it, before, after }) {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.close();
  });
  describe(`screens in WebKitGTK`, { timeout: 1_500_000 }, () => {
    for (const scene of scenes) {
      it(scene.name, async (t) => {
        let problems;
        try {
          problems = await suite.show(scene);
        } catch (error) {
          // The display's software GL driver now and then brings the browser's page down in the
          // middle of a scene (a crash in swrast_dri.so, whatever the page). A session lost that
          // way starts afresh and shows the scene once more; a page that is lost again fails.
          if (await suite.webkit.alive()) throw error;
          t.diagnostic(`the browser's page was lost (${error.message}); the scene is shown again in a new browser`);
          await suite.close();
          suite = await startSuite();
          problems = await suite.show(scene);
        }
        if (problems.length > 0) throw new Error(`${problems.length} problem(s):\n${problems.join('\n')}`);
      });
    }
  });
}

/**
 * One WebKit at `width` × `height` and one scene server for a test file's own checks (outside the
 * scenes): `{server, webkit}` once the file's `before` has run, ended by its `after`.
 */
/**
 * Waits in the page until `test` (its source run there with `args`) is true, a frame at a time;
 * fails after a generous limit.
 */
export async function untilInPage(webkit, test, ...args) {
  const ok = await webkit.run(async (source, values) => {
    const check = () => new Function(`return (${source})`)()(...values);
    for (const end = performance.now() + 30_000; performance.now() < end;) {
      if (check()) return true;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return check();
  }, String(test), args);
  if (!ok) throw new Error(`never true: ${test} ${JSON.stringify(args)}`);
}

export function webkitForFile({ before, after }, [width, height] = [1100, 720]) {
  const env = { server: null, webkit: null };
  before(async () => {
    env.server = await startSceneServer();
    env.webkit = await WebKit.start();
    await env.webkit.setViewport(width, height);
  });
  after(async () => {
    await env.webkit?.close();
    await env.server?.close();
  });
  return env;
}
