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

/** The boxes of at least 400×300 whose shadow is blurred, as "tag.class: shadow". */
const blurredLargeShadows = () => env.webkit.run(() => {
  const blurred = (shadow) => {
    // Each shadow of the list: its lengths after the colour (x, y, blur, spread).
    const shadows = shadow.split(/,(?![^(]*\))/);
    return shadows.some((one) => {
      const lengths = one.replace(/rgba?\([^)]*\)/, '').trim().split(/\s+/).filter((part) => part.endsWith('px'));
      return lengths.length >= 3 && parseFloat(lengths[2]) > 0;
    });
  };
  return [...document.querySelectorAll('body *')].filter((element) => {
    const { width, height } = element.getBoundingClientRect();
    const shadow = getComputedStyle(element).boxShadow;
    return width >= 400 && height >= 300 && shadow !== 'none' && blurred(shadow);
  }).map((element) => `${element.tagName.toLowerCase()}.${element.className}: ${getComputedStyle(element).boxShadow}`);
});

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
