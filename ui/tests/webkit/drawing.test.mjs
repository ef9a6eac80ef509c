// What WebKitGTK draws again when something changes. The program's engine draws in software, and a
// change inside a box draws the box's own shadow again with it: a blurred shadow as large as a sheet
// then costs a whole frame (about a tenth of a second on a virtual display) at each key, each
// opened meeting and each announcement of an assistant. The large boxes carry sharp shadows only.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fakeProgram } from '../browser/fake-program.mjs';
import { idAt } from './library.mjs';
import { untilInPage, webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });

/**
 * What draws a blur among the elements `selector` matches and those inside them, as "tag.class:
 * what": a blurred shadow (on boxes of at least `minWidth`×`minHeight`), a filter or a backdrop filter.
 */
const blurs = (selector, [minWidth, minHeight] = [0, 0]) => env.webkit.run((selector, minWidth, minHeight) => {
  const blurred = (shadow) => {
    // Each shadow of the list: its lengths after the colour (x, y, blur, spread).
    const shadows = shadow.split(/,(?![^(]*\))/);
    return shadows.some((one) => {
      const lengths = one.replace(/rgba?\([^)]*\)/, '').trim().split(/\s+/).filter((part) => part.endsWith('px'));
      return lengths.length >= 3 && parseFloat(lengths[2]) > 0;
    });
  };
  const found = [];
  for (const element of document.querySelectorAll(`${selector}, ${selector} *`)) {
    const { width, height } = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const name = `${element.tagName.toLowerCase()}.${element.className}`;
    if (width >= minWidth && height >= minHeight && style.boxShadow !== 'none' && blurred(style.boxShadow)) {
      found.push(`${name}: ${style.boxShadow}`);
    }
    for (const property of ['filter', 'backdropFilter', 'webkitBackdropFilter']) {
      if (style[property] && style[property] !== 'none') found.push(`${name}: ${property} ${style[property]}`);
    }
  }
  return found;
}, selector, minWidth, minHeight);

/** The boxes of at least 400×300 whose shadow is blurred. */
const blurredLargeShadows = async () => (await blurs('body', [400, 300])).filter((found) => !/ (backdropFilter|webkitBackdropFilter|filter) /.test(found));

describe('large boxes in WebKitGTK', { timeout: 600_000 }, () => {
  for (const theme of ['light', 'dark']) {
    it(`carry no blurred shadow: the main window with a meeting open, the settings page, the welcome screen (${theme})`, async () => {
      const day = new Date();
      const sessions = [9, 11, 14].map((hour) => ({
        id: idAt(new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1, hour, 0)),
        title: `Reunião das ${hour}h`, state: 'done', duration_seconds: 1800,
      }));
      const storage = { 'orlavine.language': 'pt', 'orlavine.theme': theme };
      env.server.use(fakeProgram({ sessions }));
      await env.webkit.goto(windowUrl(env.server.origin, { storage }));
      await untilInPage(env.webkit, () => document.querySelector('button[data-session-id]') !== null);
      await env.webkit.click(`button[data-session-id="${sessions[0].id}"]`);
      await untilInPage(env.webkit, () => document.querySelector('[data-testid=session-page]') !== null);
      assert.deepEqual(await blurredLargeShadows(), []);

      await env.webkit.run(() => window.__fakeDeliver('tray:open-settings', null));
      await untilInPage(env.webkit, () => document.querySelector('.ol-vt-settings') !== null);
      assert.deepEqual(await blurredLargeShadows(), []);

      env.server.use(fakeProgram({ sessions: [], email: null }));
      await env.webkit.goto(windowUrl(env.server.origin, { storage }));
      await untilInPage(env.webkit, () => document.querySelector('[data-welcome]') !== null);
      assert.deepEqual(await blurredLargeShadows(), []);
    });
  }
});

describe('the modal layer in WebKitGTK', { timeout: 600_000 }, () => {
  // The confirm dialog appears while the window goes on drawing an assistant's changes behind it: its
  // entrance animates every frame, and a blur on it (its fall shadow, a filter, a blurred backdrop)
  // is drawn again at each of those frames, in software; so is a blur in the entrance of the screen
  // that follows a confirmed deletion.
  for (const theme of ['light', 'dark']) {
    it(`draws no blur: the scrim and the delete confirmation, during its entrance and once in, nor the home screen coming in after it (${theme})`, async () => {
      const day = new Date();
      const session = {
        id: idAt(new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1, 9, 0)),
        title: 'Reunião das 9h', state: 'done', duration_seconds: 1800,
      };
      env.server.use(fakeProgram({ sessions: [session] }));
      await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': theme } }));
      await untilInPage(env.webkit, () => document.querySelector('button[data-session-id]') !== null);
      await env.webkit.click(`button[data-session-id="${session.id}"]`);
      const remove = '[data-session-page] button[aria-label="Excluir reunião"]';
      await untilInPage(env.webkit, (remove) => document.querySelector(remove) !== null, remove);
      await env.webkit.click(remove);
      await untilInPage(env.webkit, () => document.querySelector('.ol-scrim [data-confirm-action]') !== null);
      assert.deepEqual(await blurs('.ol-scrim'), []);
      await untilInPage(env.webkit, () => document.querySelector('.ol-scrim').getAnimations({ subtree: true }).length === 0);
      assert.deepEqual(await blurs('.ol-scrim'), []);
      // Confirmed: the home screen comes in (its lines one after the other) with no blur either.
      await env.webkit.click('[data-confirm-action]');
      await untilInPage(env.webkit, () => document.querySelector('[data-home]') !== null);
      assert.deepEqual(await blurs('[data-home]'), []);
    });
  }

  // A confirmed deletion of the open meeting, drawn while an assistant's burst goes on: no one frame
  // takes the page away, brings the whole home screen in and lays the meeting list out again. Also
  // on a busy machine, where the engine may draw a frame before the page's scheduled work (React's
  // renders come in message-port tasks) has run: here each such task is held back past two frames.
  for (const late of [false, true]) {
    it(`takes a deleted meeting's page away over frames of their own: with the home screen's record button, which takes the focus; then the rest of the home screen; then its row${late ? ' (the page\'s scheduled work two frames late)' : ''}`, async () => {
      const day = new Date();
      const sessions = [9, 11].map((hour) => ({
        id: idAt(new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1, hour, 0)),
        title: `Reunião das ${hour}h`, state: 'done', duration_seconds: 1800,
      }));
      env.server.use(fakeProgram({ sessions }));
      await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt' } }));
      await untilInPage(env.webkit, () => document.querySelector('button[data-session-id]') !== null);
      await env.webkit.click(`button[data-session-id="${sessions[0].id}"]`);
      const remove = '[data-session-page] button[aria-label="Excluir reunião"]';
      await untilInPage(env.webkit, (remove) => document.querySelector(remove) !== null, remove);
      await env.webkit.click(remove);
      await untilInPage(env.webkit, () => document.querySelector('.ol-scrim [data-confirm-action]') !== null);
      // What each frame shows, read as it starts, from the confirm click until the row is gone.
      await env.webkit.run((id) => {
        const seen = window.__frames = [];
        const look = () => {
          const page = document.querySelector('[data-session-page]') !== null;
          const home = document.querySelector('[data-home]') !== null;
          const state = [page ? 'page' : home && document.querySelector('[data-home] h1') ? 'home' : home ? 'home button' : 'nothing',
            document.activeElement?.hasAttribute('data-home-record') ? 'focus on record' : 'focus elsewhere',
            document.querySelector(`[data-session-id="${id}"]`) ? 'row' : 'no row'].join(', ');
          if (seen.at(-1) !== state) seen.push(state);
          if (state.endsWith('no row')) return;
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }, sessions[0].id);
      if (late) {
        await env.webkit.run(() => {
          const post = MessagePort.prototype.postMessage;
          MessagePort.prototype.postMessage = function (...args) {
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => post.apply(this, args), 0)));
          };
        });
      }
      await env.webkit.click('[data-confirm-action]');
      await untilInPage(env.webkit, (id) => document.querySelector(`[data-session-id="${id}"]`) === null, sessions[0].id);
      const frames = await env.webkit.run(() => window.__frames);
      assert.deepEqual(frames.slice(frames.findIndex((state) => !state.startsWith('page'))), [
        'home button, focus on record, row',
        'home, focus on record, row',
        'home, focus on record, no row',
      ]);
    });
  }

  // WebKit styles a body's new last child again, and all it holds: a dialog portalled to the end of
  // the body left the page's root there when it went, and the frame of a confirmed deletion (its
  // page leaving, the home screen coming in) restyled the whole window on top of it.
  it('keeps the page\'s root from being the body\'s last child as the confirm dialog comes and goes', async () => {
    const day = new Date();
    const session = {
      id: idAt(new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1, 9, 0)),
      title: 'Reunião das 9h', state: 'done', duration_seconds: 1800,
    };
    env.server.use(fakeProgram({ sessions: [session] }));
    await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt' } }));
    await untilInPage(env.webkit, () => document.querySelector('button[data-session-id]') !== null);
    await env.webkit.click(`button[data-session-id="${session.id}"]`);
    const remove = '[data-session-page] button[aria-label="Excluir reunião"]';
    await untilInPage(env.webkit, (remove) => document.querySelector(remove) !== null, remove);
    const where = () => env.webkit.run(() => ({
      rootLast: document.body.lastElementChild === document.getElementById('root'),
      layer: document.querySelector('.ol-scrim')?.parentElement?.id ?? null,
    }));
    assert.deepEqual(await where(), { rootLast: false, layer: null });
    await env.webkit.click(remove);
    await untilInPage(env.webkit, () => document.querySelector('.ol-scrim [data-confirm-action]') !== null);
    assert.deepEqual(await where(), { rootLast: false, layer: 'ol-layers' });
    await env.webkit.click('[data-confirm-action]');
    await untilInPage(env.webkit, () => document.querySelector('[data-home]') !== null && document.querySelector('.ol-scrim') === null);
    assert.deepEqual(await where(), { rootLast: false, layer: null });
  });
});
