// What keeps moving in WebKitGTK once nothing happens: an endless animation makes the engine draw a
// frame after frame for as long as the window lives. The main window at rest runs none; a
// recording's pulsing dot and level bars run while it records and stop with it; the widget's
// pulsing dot goes with the pill once the recording ends, although its window lives on hidden.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fakeProgram } from '../browser/fake-program.mjs';
import { idAt } from './library.mjs';
import { webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });
const STORAGE = { 'orlavine.language': 'pt', 'orlavine.theme': 'light' };

/**
 * The page's animations as {name, endless, running, start, where}: where is the class list of the
 * element it moves (its ::before included).
 */
const animations = () => env.webkit.run(() => document.getAnimations().map((a) => ({
  name: a.animationName ?? a.transitionProperty ?? '',
  endless: a.effect.getComputedTiming().iterations === Infinity,
  running: a.playState === 'running',
  start: a.startTime,
  where: `${a.effect.target?.className ?? ''}${a.effect.pseudoElement ?? ''}`,
})));

/** The endless animations running once every other one has ended; fails if that never comes. */
async function endlessAtRest(test = () => true) {
  for (const end = Date.now() + 60_000; Date.now() < end;) {
    const all = await animations();
    if (all.every((a) => !a.running || a.endless) && test(all.filter((a) => a.running))) {
      return all.filter((a) => a.running).map((a) => a.name).sort();
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the page never came to rest: ${JSON.stringify(await animations())}`);
}

async function waitFor(css) {
  for (const end = Date.now() + 60_000; Date.now() < end;) {
    if (await env.webkit.run((selector) => document.querySelector(selector) !== null, css)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`never shown: ${css}`);
}

describe('animations at rest in WebKitGTK', { timeout: 600_000 }, () => {
  it('the main window runs no endless animation at rest; the recording dot and level bars run only while recording', async () => {
    const day = new Date();
    const program = fakeProgram({
      sessions: [9, 11, 14].map((hour) => ({ id: idAt(new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1, hour, 0)),
        title: `Reunião das ${hour}h`, state: 'done', duration_seconds: 1800 })),
    });
    env.server.use(program);
    await env.webkit.goto(windowUrl(env.server.origin, { storage: STORAGE }));
    await waitFor('button[data-session-id]');
    assert.deepEqual(await endlessAtRest(), []);

    await env.webkit.click('.ol-vt-record');
    await waitFor('[data-recording-view]');
    const recording = await endlessAtRest((running) => running.some((a) => a.name === 'ol-bar'));
    assert.deepEqual([...new Set(recording)], ['ol-bar', 'ol-rec']);

    await env.webkit.click('button[aria-label="Parar gravação"]');
    await waitFor('[data-testid=session-page]');
    // Transcribing, the meeting shows spinners and nothing else moves; once done, it is at rest too.
    const transcribing = await endlessAtRest((running) => running.some((a) => a.name === 'ol-spin'));
    assert.deepEqual([...new Set(transcribing)], ['ol-spin']);
    // The spinners step together, so that one frame draws the steps of all of them: the meeting
    // opened again later shows its spinner in step with the list's, which kept turning.
    await env.webkit.click('button[data-session-id]:not(:has(.ol-spin))');
    await env.webkit.click('button[data-session-id]:has(.ol-spin)');
    await waitFor('[data-testid=session-page] .ol-arc-spin');
    const spinners = (await animations()).filter((a) => a.name === 'ol-spin' && a.running);
    assert.ok(spinners.length >= 2, JSON.stringify(spinners));
    assert.deepEqual(spinners.map((a) => a.start), spinners.map(() => 0), JSON.stringify(spinners));
    program.sessions = program.sessions.map((s) => (s.state === 'processing' ? { ...s, state: 'done' } : s));
    assert.deepEqual(await endlessAtRest((running) => running.length === 0), []);
  });

  it('the welcome screen runs no endless animation: its sign-in spinner, hidden, stays still', async () => {
    env.server.use(fakeProgram({ sessions: [], email: null }));
    await env.webkit.goto(windowUrl(env.server.origin, { storage: STORAGE }));
    await waitFor('[data-welcome]');
    assert.deepEqual(await endlessAtRest(), []);
  });

  it('the widget window keeps no pulsing dot once the recording ends and the window is hidden', async () => {
    let status = { state: 'recording', session: { id: 'r', title: 'r', state: 'recording', started_at: Date.now() / 1000 - 30 } };
    env.server.use({ status: () => status });
    await env.webkit.goto(windowUrl(env.server.origin, { label: 'widget', storage: STORAGE }));
    await waitFor('[data-testid=widget]');
    assert.deepEqual(await endlessAtRest(), ['ol-rec']);

    status = { state: 'idle', session: null };
    assert.deepEqual(await endlessAtRest((running) => running.length === 0), []);
    assert.equal(await env.webkit.run(() => document.querySelector('[data-testid=widget]')), null);
  });
});
