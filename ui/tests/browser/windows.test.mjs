// The recording widget and the call prompt against the fake shell: the status is scripted, the
// desktop is a model of two monitors, and time moves through Playwright's clock.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { settled, startBrowser, startServer } from './harness.mjs';
import { fakeDesktop, scriptCommands } from './scripted.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const START = new Date('2026-03-02T10:00:00Z').getTime();
const IDLE = { state: 'idle', session: null, call_active: false, call_end_stop_in: null, silence_stop_in: null };
const recording = (startedAt, more = {}) => ({
  ...IDLE, state: 'recording', session: { id: 'r', title: 'r', state: 'recording', started_at: startedAt }, ...more,
});

// The primary monitor, and a second one of twice the scale to its right, a little higher.
const MONITORS = [
  { name: 'A', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
  { name: 'B', position: { x: 1920, y: -200 }, size: { width: 2560, height: 1440 }, scaleFactor: 2 },
];

/** One window of the app, with `status()` answering the polls and every window operation on the model. */
async function openWindow(label, { status, windows, handlers = {} }) {
  await browser?.close();
  browser = await startBrowser();
  const calls = await scriptCommands(browser.context, { status: () => status(), ...handlers });
  const desktop = await fakeDesktop(browser.context, { monitors: MONITORS, windows });
  const page = await browser.context.newPage();
  await page.setViewportSize(label === 'widget' ? { width: 164, height: 68 } : { width: 368, height: 202 });
  // Time stands still from the first script on; it moves only when the test says so.
  await page.clock.pauseAt(START + 1000);
  await page.goto(`${server.origin}/?label=${label}`);
  const called = (command) => calls.filter((c) => c.command === command);
  return { page, calls, called, desktop };
}

const WINDOWS = {
  main: { x: 2200, y: 100, width: 2200, height: 1440 },
  widget: { x: 0, y: 0, width: 328, height: 136 },
  callprompt: { x: 0, y: 0, width: 736, height: 404 },
};

describe('recording widget', { timeout: 300_000 }, () => {
  it('shows the elapsed time centred on the main window monitor and hides 180 ms after the stop', async () => {
    // Six seconds in when the page starts; one more second reads 00:07.
    let status = recording((START + 1000) / 1000 - 6);
    const { page, desktop, called } = await openWindow('widget', { status: () => status, windows: WINDOWS });
    const pill = page.getByTestId('widget');
    await pill.waitFor();
    await settled(page);
    // Placed on monitor B, under the main window's centre: physical pixels, the offset scaled by 2.
    assert.deepEqual([desktop.windows.widget.x, desktop.windows.widget.y], [1920 + (2560 - 328) / 2, -200 + 24]);
    assert.equal(desktop.windows.widget.visible, true);
    const placedBeforeShown = desktop.ops.findIndex(([, op, , , unit]) => op === 'setPosition' && unit === 'physical')
      < desktop.ops.findIndex(([label, op]) => label === 'widget' && op === 'show');
    assert.ok(placedBeforeShown);

    await page.clock.runFor(1000);
    assert.equal(await page.locator('.widget-time').textContent(), '00:07');
    assert.equal(await pill.getAttribute('title'), 'Open orlavine');

    await page.getByRole('button', { name: 'Stop recording' }).click();
    await settled(page);
    assert.equal(called('stop_recording').length, 1);
    status = IDLE;
    // Polls run every 1.5 s from the page's start at START + 1000: the next one is at START + 2500, now.
    await page.clock.runFor(500);
    await page.locator('.widget-leave').waitFor();
    await page.clock.runFor(179);
    await settled(page);
    assert.equal(desktop.windows.widget.visible, true);
    await page.clock.runFor(1);
    await settled(page);
    assert.equal(desktop.windows.widget.visible, false);
    // Hidden, the window keeps no pill (and so no pulsing dot) in its page.
    assert.equal(await pill.count(), 0);
  });

  it('hides the (already hidden) window at the first poll when nothing records, and counts a failing status as that', async () => {
    for (const status of [() => IDLE, () => { throw 'status indisponível'; }]) {
      const { page, desktop } = await openWindow('widget', { status, windows: WINDOWS });
      await settled(page);
      assert.deepEqual(desktop.ops.filter(([, op]) => op === 'hide' || op === 'show').map(([, op]) => op), []);
      await page.clock.runFor(180);
      await settled(page);
      assert.deepEqual(desktop.ops.filter(([, op]) => op === 'hide' || op === 'show').map(([, op]) => op), ['hide']);
      assert.equal(await page.getByTestId('widget').count(), 0);
    }
  });

  it('polls no more while nothing records, and at once when a start is announced; a failing status is asked again', async () => {
    let status = () => IDLE;
    const { page, desktop, called } = await openWindow('widget', { status: () => status(), windows: WINDOWS });
    await settled(page);
    await page.clock.runFor(15_000);
    await settled(page);
    assert.equal(called('status').length, 1);

    status = () => recording((START + 16_000) / 1000);
    await page.evaluate(() => window.__fakeDeliver('session:update', { id: 'r', state: 'recording' }));
    await page.getByTestId('widget').waitFor();
    assert.equal(desktop.windows.widget.visible, true);
    assert.equal(called('status').length, 2);
    // Recording: every 1.5 s again, also through a status that fails for a while.
    status = () => { throw 'status indisponível'; };
    await page.clock.runFor(1500);
    await settled(page);
    assert.equal(called('status').length, 3);
    status = () => recording((START + 16_000) / 1000);
    await page.clock.runFor(1500);
    await settled(page);
    assert.equal(called('status').length, 4);
    await page.getByTestId('widget').waitFor();

    status = () => IDLE;
    await page.clock.runFor(1500);
    await settled(page);
    await page.clock.runFor(30_000);
    await settled(page);
    assert.equal(called('status').length, 5);
    assert.equal(desktop.windows.widget.visible, false);
  });

  it('falls back to the primary monitor without a main window, and keeps placement failures quiet', async () => {
    const windows = { widget: WINDOWS.widget };
    const { page, desktop } = await openWindow('widget', { status: () => recording(START / 1000), windows });
    await page.getByTestId('widget').waitFor();
    await settled(page);
    assert.deepEqual([desktop.windows.widget.x, desktop.windows.widget.y], [(1920 - 328) / 2, 12]);
  });

  it('opens the main window on a click and drags on a move', async () => {
    const { page, desktop } = await openWindow('widget', { status: () => recording(START / 1000), windows: WINDOWS });
    const pill = page.getByTestId('widget');
    await pill.waitFor();
    const box = await pill.boundingBox();
    const opsOf = (from) => desktop.ops.slice(from).map(([label, op, target]) => `${label}:${op}:${target ?? ''}`);

    let mark = desktop.ops.length;
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 22);
    await page.mouse.up();
    await settled(page);
    assert.deepEqual(opsOf(mark), ['widget:startDragging:']);

    mark = desktop.ops.length;
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.up();
    await settled(page);
    assert.deepEqual(opsOf(mark), ['widget:show:main', 'widget:unminimize:main', 'widget:setFocus:main']);
  });
});

describe('call prompt', { timeout: 300_000 }, () => {
  const card = (page) => page.getByTestId('call-prompt').getAttribute('data-mode');

  it('shows the countdowns before the call, in priority order, without hiding in between', async () => {
    let status = { ...IDLE, call_active: true };
    // The prompt starts on the second monitor, which is neither at the desktop's origin nor of scale 1.
    const windows = { ...WINDOWS, callprompt: { x: 2000, y: -100, width: 736, height: 404 } };
    const { page, desktop } = await openWindow('callprompt', { status: () => status, windows });
    await page.getByRole('dialog', { name: 'Teams call' }).waitFor();
    await settled(page);
    // Placed once at start, in the top-right corner of its monitor, the monitor's origin included.
    assert.deepEqual([desktop.windows.callprompt.x, desktop.windows.callprompt.y], [1920 + 2560 - 736, -200 + 32]);

    const steps = [
      [{ ...IDLE, call_active: true }, 'call'],
      [recording(1, { silence_stop_in: 90 }), 'silence'],
      [recording(1, { silence_stop_in: 90, call_end_stop_in: 7 }), 'callEnd'],
    ];
    for (const [next, mode] of steps) {
      status = next;
      await page.clock.runFor(1000);
      await page.waitForFunction((m) => document.querySelector('[data-testid=call-prompt]')?.dataset.mode === m, mode);
    }
    assert.equal(await page.getByRole('heading').textContent(), 'Call ended');
    assert.equal(await page.getByTestId('auto-stop-line').textContent(), 'The Teams call has ended. Recording stops in 0:07.');
    assert.equal(await page.getByTestId('auto-stop-bar').evaluate((bar) => bar.style.width), '70%');
    assert.equal(desktop.ops.filter(([, op]) => op === 'hide').length, 0);

    // Keep recording hides the card; the program's next status has no countdown.
    await page.getByRole('button', { name: 'Keep recording' }).click();
    status = recording(1);
    await page.clock.runFor(1000);
    await page.waitForFunction(() => !document.querySelector('[data-testid=call-prompt]')?.dataset.mode);
    await settled(page);
    assert.equal(desktop.windows.callprompt.visible, false);
  });

  it('stays away after Not now until the call ends, then asks at the next call', async () => {
    let status = { ...IDLE, call_active: true };
    const { page, desktop } = await openWindow('callprompt', { status: () => status, windows: WINDOWS });
    await page.getByRole('button', { name: 'Not now' }).click();
    await page.clock.runFor(5000);
    await settled(page);
    assert.equal(await card(page), null);
    assert.equal(desktop.windows.callprompt.visible, false);

    status = IDLE;
    await page.clock.runFor(1000);
    // The next call, as the program's call detection announces it.
    status = { ...IDLE, call_active: true };
    await page.evaluate(() => window.__fakeDeliver('call:changed', null));
    await page.getByRole('dialog', { name: 'Teams call' }).waitFor();
    await settled(page);
    assert.equal(desktop.windows.callprompt.visible, true);
  });

  it('polls while a call or a recording goes on, and otherwise only when one is announced', async () => {
    let status = IDLE;
    const { page, called } = await openWindow('callprompt', { status: () => status, windows: WINDOWS });
    await settled(page);
    await page.clock.runFor(30_000);
    await settled(page);
    assert.equal(called('status').length, 1);

    status = { ...IDLE, call_active: true };
    await page.evaluate(() => window.__fakeDeliver('call:changed', null));
    await page.getByRole('dialog', { name: 'Teams call' }).waitFor();
    assert.equal(called('status').length, 2);
    await page.getByRole('button', { name: 'Not now' }).click();
    // Dismissed, the call still goes on: asked every second, to hear of its end.
    await page.clock.runFor(3000);
    await settled(page);
    assert.equal(called('status').length, 5);
    status = IDLE;
    await page.clock.runFor(1000);
    await page.clock.runFor(10_000);
    await settled(page);
    assert.equal(called('status').length, 6);

    // A recording started elsewhere: its silence countdown comes from the polls alone.
    status = recording(1);
    await page.evaluate(() => window.__fakeDeliver('session:update', { id: 'r', state: 'recording' }));
    await settled(page);
    assert.equal(called('status').length, 7);
    status = recording(1, { silence_stop_in: 60 });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelector('[data-testid=call-prompt]')?.dataset.mode === 'silence');
  });

  it('brings the prompt back with the reason when Record fails', async () => {
    const status = { ...IDLE, call_active: true };
    const { page, called } = await openWindow('callprompt', {
      status: () => status,
      windows: WINDOWS,
      handlers: { start_recording: () => { throw 'Nenhum canal habilitado.'; } },
    });
    await page.getByRole('button', { name: 'Record' }).click();
    // The refusal reaches the page before the clock moves on to the next poll.
    await settled(page);
    assert.equal(called('start_recording').length, 1);
    await page.clock.runFor(1000);
    await page.getByRole('dialog', { name: 'Teams call' }).waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'Could not start recording: Nenhum canal habilitado.');
  });
});
