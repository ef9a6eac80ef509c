// A recording started and stopped from a page through the real dispatcher
// (fake audio devices in the test host).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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

test('start_recording and stop_recording round trip from the page', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${host.origin}/index.html?token=${host.token}&label=main`);
  await page.waitForFunction(() => window.__ORLAVINE__ !== undefined);
  const result = await page.evaluate(async () => {
    const b = window.__ORLAVINE__;
    const updates = [];
    b.listen('session:update', (p) => updates.push(p));
    const out = { idle: await b.invoke('status') };
    out.started = await b.invoke('start_recording');
    out.again = await b.invoke('start_recording').then(() => 'resolved', (e) => e);
    out.recording = await b.invoke('status');
    await b.invoke('speak');
    out.stopped = await b.invoke('stop_recording');
    out.after = await b.invoke('status');
    out.wrongCase = await b.invoke('Stop_recording').then(() => 'resolved', (e) => e);
    // The event stream may open after the first event went out; wait briefly for what arrived.
    for (let i = 0; i < 100 && updates.length < 1; i++) await new Promise((r) => setTimeout(r, 50));
    out.updates = updates;
    return out;
  });

  assert.deepEqual(result.idle, { state: 'idle', session: null, call_active: false, silence_stop_in: null, call_end_stop_in: null });
  assert.equal(result.started.state, 'recording');
  assert.equal(result.started.progress, 'Gravando…');
  assert.match(result.started.id, /^\d{8}-\d{6}-\d{3}$/);
  assert.match(result.started.title, /^Reunião - \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
  assert.equal(result.started.mic_started, true);
  assert.equal(result.started.system_started, true);
  assert.equal(result.again, 'Já existe uma gravação em andamento.');
  assert.equal(result.recording.state, 'recording');
  assert.equal(result.recording.session.id, result.started.id);
  assert.equal(result.stopped.id, result.started.id);
  assert.equal(result.stopped.state, 'processing');
  assert.equal(result.stopped.progress, 'Na fila para transcrição…');
  assert.equal(result.stopped.duration_seconds, result.stopped.ended_at - result.stopped.started_at);
  assert.equal(result.after.state, 'idle');
  assert.equal(result.wrongCase, 'Command Stop_recording not found');
  assert.ok(result.updates.every((u) => u.id === result.started.id));
  await page.close();
});
