// The main window's sidebar with a library of thousands of meetings: only the days near the view
// are built, and the list and the search still reach every meeting. (How fast it scrolls and filters is measured in WebKit: bench/ui/sidebar_bench.mjs.)
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { installFakeShell, settled, startBrowser, startServer } from './harness.mjs';
import { fakeProgram } from './fake-program.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

// Saturday 13 December 2025, 10:00 local time.
const T0 = new Date(2025, 11, 13, 10, 0);
const pad = (n) => String(n).padStart(2, '0');

/** 2,000 meetings, ten a day going back from T0's day; the newest one is being transcribed. */
function library() {
  return Array.from({ length: 2000 }, (_, i) => {
    const start = new Date(2025, 11, 13 - Math.floor(i / 10), 18 - (i % 10), 0);
    const id = `${start.getFullYear()}${pad(start.getMonth() + 1)}${pad(start.getDate())}-${pad(start.getHours())}0000-000`;
    return { id, title: `Reunião ${2000 - i}`, state: i === 0 ? 'processing' : 'done', duration_seconds: 600 };
  });
}

describe('a large library in the sidebar', { timeout: 300_000 }, () => {
  it('builds only the days near the view and still finds and shows every meeting', async () => {
    const browser = await startBrowser();
    try {
      const program = fakeProgram({ sessions: library() });
      await installFakeShell(browser.context, program.answer);
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1100, height: 720 });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.addInitScript(() => {
        Object.defineProperty(navigator, 'language', { get: () => 'pt-BR' });
      });
      await page.clock.pauseAt(new Date(T0.getTime() + 1000));
      await page.goto(`${server.origin}/?label=main`);
      await page.waitForSelector('[data-session-id]');
      await settled(page);

      const rows = () => page.locator('[data-session-id]').evaluateAll((all) => all.map((r) => r.querySelector('span').textContent));
      const first = await rows();
      assert.ok(first.length >= 10 && first.length <= 100, `${first.length} rows built`);
      assert.equal(first[0], 'Reunião 2000');

      const list = page.locator('[data-session-groups]');
      await list.evaluate((el) => {
        el.scrollTop = el.scrollHeight / 2;
      });
      await page.waitForFunction(() => document.querySelector('[data-session-id]')?.querySelector('span').textContent !== 'Reunião 2000');
      const middle = (await rows()).map((title) => Number(title.split(' ')[1]));
      assert.ok(middle.length <= 100, `${middle.length} rows built`);
      assert.ok(middle.every((n) => n > 800 && n < 1200), `rows ${middle[0]}…${middle[middle.length - 1]}`);

      await page.getByRole('searchbox', { name: 'Buscar reuniões' }).fill('Reunião 3');
      await page.waitForFunction(() => {
        const titles = [...document.querySelectorAll('[data-session-id] span:first-child')].map((s) => s.textContent);
        return titles.length > 0 && titles.every((title) => title.startsWith('Reunião 3'));
      });
      // The new query's newest match shows at the top, though the list was scrolled half-way.
      await page.waitForFunction(() => document.querySelector('[data-session-id]')?.querySelector('span').textContent === 'Reunião 399');
      assert.equal(await list.evaluate((el) => el.scrollTop), 0);
      await page.getByRole('searchbox', { name: 'Buscar reuniões' }).fill('Reunião 1');
      await page.waitForFunction(() => [...document.querySelectorAll('[data-session-id] span')].some((s) => s.textContent === 'Reunião 1999'));
      await list.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
      });
      await page.waitForFunction(() => [...document.querySelectorAll('[data-session-id] span')].some((s) => s.textContent === 'Reunião 1'));
    } finally {
      await browser.close();
    }
  });
});
