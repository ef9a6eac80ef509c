// The next steps' checkboxes as WebKitGTK draws them: in the dark theme an unticked box must read
// as empty (the engine's own box is a white square there, which reads as ticked), a ticked one as
// ticked, in both themes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { LONG_TITLE, libraryProgram } from './library.mjs';
import { webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });

/** The mean colour inside the element `css`'s border in a picture of the viewport (PNG), as [r, g, b]. */
function centreOf(png, css) {
  const r = document.querySelector(css).getBoundingClientRect();
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const scale = image.width / innerWidth;
      const inset = 3;
      const { data } = context.getImageData(Math.round((r.left + inset) * scale), Math.round((r.top + inset) * scale),
        Math.max(1, Math.round((r.width - 2 * inset) * scale)), Math.max(1, Math.round((r.height - 2 * inset) * scale)));
      const sum = [0, 0, 0];
      for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
      resolve(sum.map((v) => Math.round(v / (data.length / 4))));
    };
    image.onerror = () => reject(new Error('the picture does not load'));
    image.src = `data:image/png;base64,${png}`;
  });
}

const luminance = ([r, g, b]) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;

describe('next-step checkboxes in WebKitGTK', { timeout: 300_000 }, () => {
  for (const theme of ['dark', 'light']) {
    it(`read as empty until ticked, in the ${theme} theme`, async () => {
      const program = libraryProgram();
      env.server.use(program);
      await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': theme } }));
      await env.webkit.run(async (title) => {
        for (let i = 0; i < 600; i++) {
          const row = [...document.querySelectorAll('button[data-session-id]')].find((el) => el.querySelector('span')?.textContent === title);
          if (row) {
            row.click();
            break;
          }
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        for (let i = 0; i < 600 && !document.querySelector('[data-testid=session-page] input[type=checkbox]'); i++) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
      }, LONG_TITLE);
      const box = '[data-testid=session-page] input[type=checkbox]';
      const unticked = await env.webkit.run(centreOf, (await env.webkit.screenshot()).toString('base64'), box);
      await env.webkit.click(box);
      // Ticked, and drawn so: a few frames after the change.
      await env.webkit.run(async (css) => {
        for (let i = 0; i < 600 && !document.querySelector(css).checked; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
        for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
        if (!document.querySelector(css).checked) throw new Error('not ticked');
      }, box);
      const ticked = await env.webkit.run(centreOf, (await env.webkit.screenshot()).toString('base64'), box);
      // Unticked: the sheet's own lightness (dark on dark, light on light); ticked: clearly apart from it.
      const page = theme === 'dark' ? 'dark' : 'light';
      assert.equal(luminance(unticked) < 0.4 ? 'dark' : 'light', page, `unticked box ${unticked}`);
      assert.ok(Math.abs(luminance(ticked) - luminance(unticked)) > 0.15, `ticked ${ticked}, unticked ${unticked}`);
    });
  }
});
