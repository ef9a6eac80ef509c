// A re-transcription that kept the earlier text of a stretch the service refused, as WebKitGTK
// shows it: the notice names that stretch as kept, and the transcript marks its text as earlier.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryProgram, LONG_TITLE } from './library.mjs';
import { ScenePage, webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });

describe('earlier text kept by a re-transcription, in WebKitGTK', () => {
  for (const [language, line, panel, badge] of [
    ['pt', 'Outros 00:10–00:31 · texto anterior mantido', 'Transcrição', 'anterior'],
    ['en', 'Others 00:10–00:31 · earlier text kept', 'Transcript', 'earlier'],
  ]) {
    it(`names the kept stretch and marks only its text (${language})`, async () => {
      const program = libraryProgram();
      const { details, long } = program.library;
      // The second segment (the outros channel, 10.4–31 s) lies in the kept stretch; the voce
      // channel's missing stretch kept nothing.
      details.get(long.id).failed_pieces = {
        total: 9,
        pieces: [
          { channel: 'outros', start: 10, end: 31, error: 'limite de uso atingido', kept_earlier_text: true },
          { channel: 'voce', start: 200, end: 230, error: 'limite de uso atingido' },
        ],
      };
      env.server.use(program);
      await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': language, 'orlavine.theme': 'light' } }));
      const page = new ScenePage(env.webkit, program, language);
      await page.waitFor('[data-home]');
      await page.click('button', LONG_TITLE);
      await page.waitFor('[data-testid=error-card]');
      const notice = await page.run(() => document.querySelector('[data-testid=error-card]').innerText);
      assert.ok(notice.includes(line), notice);

      await page.click('button', panel);
      await page.waitFor('[data-testid=earlier-text]');
      const marked = await page.run(() => [...document.querySelectorAll('[data-testid=transcript-row]')]
        .filter((row) => row.querySelector('[data-testid=earlier-text]'))
        .map((row) => [row.dataset.index, row.querySelector('[data-testid=earlier-text]').textContent]));
      assert.deepEqual(marked, [['1', badge]]);
    });
  }
});
