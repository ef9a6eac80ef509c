// The engine the program ships: WebKitGTK's MiniBrowser driven over plain W3C WebDriver by
// WebKitWebDriver (Debian's webkit2gtk-driver, the same version as libwebkit2gtk-4.1), on a
// virtual display of its own. Each display, driver and browser gets its own number or port and is
// stopped by its process id.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const MINIBROWSER = process.env.ORLAVINE_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const DRIVER = process.env.ORLAVINE_WEBKIT_DRIVER ?? 'WebKitWebDriver';

// Generous, for a loaded two-core machine: only a guard against a hang.
const PATIENCE = 120_000;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The display servers and drivers started here, ended by their ids however this process ends (a
// test runner's time limit ends it with a signal), so that none outlives the run.
const running = new Set();
function started(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}
const endAll = () => {
  for (const child of running) child.kill('SIGKILL');
};
process.once('exit', endAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    endAll();
    process.exit(1);
  });
}

/** Starts Xvfb on a display it picks itself (-displayfd); {display, stop}. */
async function startDisplay() {
  const xvfb = started(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  }));
  let said = '';
  xvfb.stderr.on('data', (chunk) => {
    said += chunk;
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${said}`)), PATIENCE);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on('exit', () => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended: ${said}`));
    });
  });
  return { display: `:${number}`, stop: () => stopProcess(xvfb) };
}

async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await ended;
  clearTimeout(timer);
}

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

class WebDriverError extends Error {}

/** A WebKitWebDriver with one MiniBrowser session, and the W3C commands the suite uses. */
export class WebKit {
  static async start() {
    const display = await startDisplay();
    const home = await mkdtemp(join(tmpdir(), 'orlavine-webkit-'));
    const env = {
      ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', HOME: home, XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), NO_AT_BRIDGE: '1',
    };
    // A port taken between the probe and the driver's start makes the driver end: try another.
    for (let attempt = 0; attempt < 10; attempt++) {
      const port = await freePort();
      const driver = started(spawn(DRIVER, [`--port=${port}`], { env, stdio: 'ignore' }));
      const webkit = new WebKit(`http://127.0.0.1:${port}`, driver, display, home);
      try {
        await webkit.open();
        return webkit;
      } catch (error) {
        await stopProcess(driver);
        if (attempt === 9) {
          await display.stop();
          await rm(home, { recursive: true, force: true });
          throw error;
        }
      }
    }
    throw new Error('unreachable');
  }

  constructor(base, driver, display, home) {
    this.base = base;
    this.driver = driver;
    this.display = display;
    this.home = home;
    this.session = null;
  }

  async open() {
    const deadline = Date.now() + PATIENCE;
    for (;;) {
      if (this.driver.exitCode !== null) throw new Error('WebKitWebDriver ended');
      try {
        const reply = await this.request('POST', '/session', {
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
        });
        this.session = reply.sessionId;
        this.version = reply.capabilities?.browserVersion;
        await this.request('POST', `/session/${this.session}/timeouts`, { script: PATIENCE, pageLoad: PATIENCE });
        return;
      } catch (error) {
        if (!(error instanceof TypeError) || Date.now() > deadline) throw error;
        await delay(50);
      }
    }
  }

  async close() {
    if (this.session) await this.request('DELETE', `/session/${this.session}`).catch(() => {});
    await stopProcess(this.driver);
    await this.display.stop();
    await rm(this.home, { recursive: true, force: true });
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const reply = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
    return reply.value;
  }

  command(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  /** Whether the session still answers: a crash of the browser's page ends it. */
  async alive() {
    try {
      await this.command('GET', '/url');
      return true;
    } catch {
      return false;
    }
  }

  goto(url) {
    return this.command('POST', '/url', { url });
  }

  /** Runs `fn(...args)` in the page (an async function is awaited); its value. */
  run(fn, ...args) {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn})(...Array.prototype.slice.call(arguments, 0, -1)))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.stack || error) }));`,
      args,
    }).then((reply) => {
      if (!reply.ok) throw new Error(`in the page: ${reply.error}`);
      return reply.value;
    });
  }

  /** Sets the window so that the page's viewport is `width` × `height`. */
  async setViewport(width, height) {
    let rect = { width, height };
    let inner = await this.run(() => [innerWidth, innerHeight]);
    for (let i = 0; i < 5; i++) {
      if (inner[0] === width && inner[1] === height) return;
      await this.command('POST', '/window/rect', { x: 0, y: 0, ...rect });
      // On a busy machine the page may not have its new size yet when the window has it: wait
      // for its resize (a bound only for a window whose size did not change the page's) and a
      // frame after it.
      inner = await this.run(
        (w, h) =>
          new Promise((resolve) => {
            const measure = () =>
              requestAnimationFrame(() => requestAnimationFrame(() => resolve([innerWidth, innerHeight])));
            if (innerWidth !== w || innerHeight !== h) return measure();
            addEventListener('resize', measure, { once: true });
            setTimeout(measure, 5000);
          }),
        inner[0],
        inner[1],
      );
      rect = { width: rect.width + width - inner[0], height: rect.height + height - inner[1] };
    }
    if (inner[0] !== width || inner[1] !== height) throw new Error(`the viewport did not reach ${width}×${height}`);
  }

  /** The viewport as a PNG image. */
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  /** Commands go to the document of the page's first frame from now on (null: the page's own). */
  async frame(index) {
    await this.command('POST', index === null ? '/frame/parent' : '/frame', index === null ? {} : { id: index });
  }

  async element(css) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }

  /** A real click at the element's centre, through the driver's hit testing. */
  async click(css) {
    await this.command('POST', `/element/${await this.element(css)}/click`, {});
  }

  /**
   * Keys pressed and released in order, to the focused element (W3C key values, KEY below); an
   * array is a chord, its keys held together.
   */
  async keys(...values) {
    const actions = values.flatMap((value) => {
      const chord = Array.isArray(value) ? value : [value];
      return [...chord.map((key) => ({ type: 'keyDown', value: key })), ...[...chord].reverse().map((key) => ({ type: 'keyUp', value: key }))];
    });
    await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.command('DELETE', '/actions');
  }

  /** Two presses of the main button in a row on the element's centre. */
  doubleClick(css) {
    const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    return this.pointer(css, [...press, ...press]);
  }

  /** The pointer moved over the element's centre. */
  hover(css) {
    return this.pointer(css, []);
  }

  async pointer(css, then) {
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': await this.element(css) };
    await this.command('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }, ...then],
      }],
    });
  }
}

export const KEY = {
  escape: '\uE00C', tab: '\uE004', enter: '\uE007', down: '\uE015', up: '\uE013', control: '\uE009', backspace: '\uE003',
  shift: '\uE008', pageUp: '\uE00E', pageDown: '\uE00F', end: '\uE010', home: '\uE011', left: '\uE012', right: '\uE014',
};
