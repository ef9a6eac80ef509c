// The meeting page's notes tab, and layouts measured in the page: numbered lists in a note, a
// meeting whose transcription failed in part, five speakers in the transcript panel, the meeting page
// at the window's smallest size, the recording view's live pill and the welcome screen's button.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { barrier, box, boxes, inside, installFakeShell, named, startBrowser, startServer, waitUntil } from './harness.mjs';
import { fakeProgram } from './fake-program.mjs';
import { buildEntry, swapAppScript } from './view-bundle.mjs';

const ID = '20251212-160000-000';

const FIVE = ['Você', 'Ana Souza', 'Bruno Carvalho', 'Carla Mendes', 'Diego Fernandes'];

function meeting(overrides = {}) {
  return {
    id: ID,
    title: 'Revisão trimestral do contrato de suporte',
    state: 'done',
    duration_seconds: 3660,
    progress: null,
    error: null,
    summary: '## Decisões\n\n1. Renovar o contrato por 12 meses\n2. Rever o SLA em março\n   - com o time de suporte\n3. Fechar o preço até sexta\n\n'
      + '## Riscos\n\n- Orçamento apertado\n- Prazo curto\n\n## Próximos passos\n- **Enviar proposta** (Ana) até sexta',
    segments: FIVE.map((speaker, i) => ({
      start: i * 12, end: i * 12 + 10, speaker, channel: i === 0 ? 'voce' : 'outros', text: `Fala número ${i + 1} de ${speaker}.`,
    })),
    audio_channels: ['voce', 'outros'],
    participants: FIVE,
    private_notes: 'Lembrar do SLA',
    ...overrides,
  };
}

const PEAKS = { peaks: Array.from({ length: 400 }, (_, i) => 0.2 + 0.6 * Math.abs(Math.sin(i / 17))), duration: 3660 };

let server;
let sessionScript;
before(async () => {
  server = await startServer();
  sessionScript = await buildEntry('tests/browser/session-entry.tsx');
});
after(async () => {
  await server?.close();
});

const LANGUAGE = { pt: 'pt-BR', en: 'en-US' };

/**
 * Opens a page of a fresh browser against the fake shell: the meeting page alone (`session`) or the
 * main window, in reduced motion so that layouts are measured at rest.
 */
async function withPage({ replies, session = false, viewport = { width: 1100, height: 720 }, language = 'pt', clock = false }, body) {
  const browser = await startBrowser();
  try {
    const calls = await installFakeShell(browser.context, replies);
    if (session) await swapAppScript(browser.context, sessionScript);
    const page = await browser.context.newPage();
    await page.setViewportSize(viewport);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.addInitScript((locale) => {
      Object.defineProperty(navigator, 'language', { get: () => locale });
      Object.defineProperty(navigator, 'languages', { get: () => [locale] });
    }, LANGUAGE[language]);
    if (clock) await page.clock.install({ time: new Date(2025, 11, 13, 10, 0) });
    await page.goto(session ? `${server.origin}/?session=${ID}` : `${server.origin}/?label=main`);
    await body({ page, calls });
  } finally {
    await browser.close();
  }
}

/**
 * Stops the page's clock where the page's own time is now. Real time may pass between reading that
 * time and pausing: pausing then finds its target in the past and is simply tried again.
 */
async function pauseClock(page) {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 500);
      return;
    } catch (error) {
      if (!/past/.test(String(error?.message))) throw error;
    }
  }
}

describe('meeting page notes tab', { timeout: 300_000 }, () => {
  it('saves 800 ms after the last key, and at once when the tab, the window or the page goes away', async () => {
    await withPage({ session: true, clock: true, replies: { get_session: meeting(), update_private_notes: null } }, async ({ page, calls }) => {
      const saves = () => named(calls, 'update_private_notes').map((c) => c.args.notes);
      await page.getByRole('tab', { name: 'Minhas notas' }).click();
      const field = page.getByRole('textbox', { name: 'Minhas notas' });
      assert.equal(await field.inputValue(), 'Lembrar do SLA');
      await pauseClock(page);

      await field.press('End');
      await field.press('!');
      await page.clock.runFor(500);
      await field.press('!');
      await page.clock.runFor(799);
      await barrier(page);
      assert.deepEqual(saves(), [], 'nothing before 800 ms of quiet');
      await page.clock.runFor(1);
      await waitUntil(() => saves().length === 1);
      assert.deepEqual(saves(), ['Lembrar do SLA!!']);
      await page.getByRole('status').filter({ hasText: 'Salvo' }).waitFor();

      // Leaving the tab sends what waits, once; coming back shows the saved text.
      await field.press('?');
      await page.getByRole('tab', { name: 'Resumo' }).click();
      await waitUntil(() => saves().length === 2);
      await page.clock.runFor(1000);
      await barrier(page);
      assert.deepEqual(saves(), ['Lembrar do SLA!!', 'Lembrar do SLA!!?']);
      await page.getByRole('tab', { name: 'Minhas notas' }).click();
      assert.equal(await field.inputValue(), 'Lembrar do SLA!!?');

      // The window hidden (closed to the tray) and the page unloading (quit) send it too.
      await field.press('End');
      await field.press('a');
      await page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await waitUntil(() => saves().length === 3);
      await field.press('b');
      await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
      await waitUntil(() => saves().length === 4);
      await page.clock.runFor(1000);
      await barrier(page);
      assert.deepEqual(saves().slice(2), ['Lembrar do SLA!!?a', 'Lembrar do SLA!!?ab']);
      assert.ok(calls.every((c) => c.command !== 'update_private_notes' || c.args.id === ID));
    });
  });
});

describe('meeting page layout', { timeout: 300_000 }, () => {
  it('numbers the items of a numbered list on their own lines and keeps the seed beside bulleted ones', async () => {
    await withPage({ session: true, replies: { get_session: meeting() } }, async ({ page }) => {
      await page.locator('.ol-md ol li').first().waitFor();
      const items = await page.locator('.ol-md li').evaluateAll((lis) => lis.map((li) => {
        const text = [...li.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())
          ?? li.querySelector('div')?.firstChild;
        const range = document.createRange();
        range.selectNodeContents(text);
        const seed = li.querySelector(':scope > svg');
        return {
          text: text.textContent.trim(),
          numbered: li.parentElement.tagName === 'OL',
          marker: getComputedStyle(li).listStyleType,
          display: getComputedStyle(li).display,
          // Distance from the item's top to its first line of text: a seed on a line of its own pushes it down.
          offset: range.getClientRects()[0].top - li.getBoundingClientRect().top,
          seedBeside: seed ? Math.abs(seed.getBoundingClientRect().top - li.getBoundingClientRect().top) < 10 : null,
        };
      }));
      const numbered = items.filter((i) => i.numbered);
      assert.deepEqual(numbered.map((i) => i.text), ['Renovar o contrato por 12 meses', 'Rever o SLA em março', 'Fechar o preço até sexta']);
      for (const item of numbered) {
        assert.deepEqual([item.display, item.marker, item.seedBeside], ['list-item', 'decimal', null], item.text);
        assert.ok(item.offset < 4, `${item.text}: text ${item.offset}px below the item's top`);
      }
      const bulleted = items.filter((i) => !i.numbered);
      assert.deepEqual(bulleted.map((i) => i.text), ['com o time de suporte', 'Orçamento apertado', 'Prazo curto']);
      for (const item of bulleted) assert.deepEqual([item.display, item.seedBeside], ['flex', true], item.text);
      // The numbers show: the marker box sits left of the text, inside the note.
      const markers = await page.locator('.ol-md ol > li').evaluateAll((lis) => lis.map((li) => getComputedStyle(li, '::marker').content));
      assert.ok(markers.every((m) => m !== 'none'), markers.join());
    });
  });

  it('shows the failure above the transcript, the note and its writing for a meeting that failed in part', async () => {
    const error = 'Transcrição incompleta: 2 de 9 trechos falharam: tempo esgotado';
    for (const [summary, reachable] of [[meeting().summary, 'Regenerar resumo'], [null, 'Gerar resumo']]) {
      await withPage({ session: true, replies: { get_session: meeting({ state: 'error', error, summary }), audio_url: '/none.wav' } }, async ({ page }) => {
        const card = page.getByTestId('error-card');
        await card.waitFor();
        assert.match(await card.innerText(), /A transcrição não saiu[^]*2 de 9 trechos falharam/);
        assert.equal(await card.getByRole('button', { name: 'Tentar de novo' }).isEnabled(), true);

        const write = page.getByRole('button', { name: reachable });
        await write.waitFor();
        assert.ok((await card.boundingBox()).y < (await write.boundingBox()).y, 'the failure comes first');
        if (summary) assert.equal(await page.locator('.ol-md ol > li').count(), 3);
        await page.getByRole('button', { name: 'Transcrição', exact: true }).click();
        await page.getByRole('textbox', { name: 'Trecho de Ana Souza em 00:12' }).waitFor();
      });
    }
    // Without a transcript there is nothing else to reach: the failure alone.
    await withPage({ session: true, replies: { get_session: meeting({ state: 'error', error, segments: [] }) } }, async ({ page }) => {
      await page.getByTestId('error-card').waitFor();
      assert.equal(await page.locator('.ol-md').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Gerar resumo' }).count(), 0);
    });
  });

  it('names the pieces a finished meeting lacks, with the retry, above its note', async () => {
    const failed_pieces = {
      total: 40,
      pieces: [
        { channel: 'voce', start: 30, end: 61.5, error: 'orlavine API: HTTP 503 Service Unavailable: ocupado' },
        { channel: 'outros', start: 3605, end: 3660, error: 'orlavine API' },
      ],
    };
    const texts = {
      pt: [/Transcrição incompleta: 2 de 40 trechos falharam/, /Você 00:30–01:01\nOutros 1:00:05–1:01:00/, 'Tentar de novo', 'Regenerar resumo', 'Re-transcrever'],
      en: [/Incomplete transcript: 2 of 40 pieces failed/, /You 00:30–01:01\nOthers 1:00:05–1:01:00/, 'Try again', 'Regenerate summary', 'Re-transcribe'],
    };
    for (const language of ['pt', 'en']) {
      const [title, pieces, retry, note, confirmAction] = texts[language];
      const replies = { get_session: meeting({ failed_pieces }), audio_url: '/none.wav', retranscribe_session: meeting() };
      await withPage({ session: true, language, replies }, async ({ page, calls }) => {
        const card = page.getByTestId('error-card');
        await card.waitFor();
        const text = await card.innerText();
        assert.match(text, title);
        assert.match(text, pieces);
        // The finished meeting's note is still there, below the notice.
        const write = page.getByRole('button', { name: note });
        await write.waitFor();
        assert.ok((await card.boundingBox()).y < (await write.boundingBox()).y, 'the notice comes first');
        await card.getByRole('button', { name: retry }).click();
        await page.getByRole('alertdialog').getByRole('button', { name: confirmAction }).click();
        await waitUntil(() => named(calls, 'retranscribe_session').length === 1);
        assert.equal(named(calls, 'retranscribe_session')[0].args.id, ID);
      });
    }
    // A finished meeting with nothing missing shows no notice.
    await withPage({ session: true, replies: { get_session: meeting() } }, async ({ page }) => {
      await page.getByRole('button', { name: 'Regenerar resumo' }).waitFor();
      assert.equal(await page.getByTestId('error-card').count(), 0);
    });
  });

  it('says which missing stretches kept the earlier text, and marks that text in the transcript', async () => {
    const failed_pieces = {
      total: 6,
      pieces: [
        { channel: 'voce', start: 60, end: 70, error: 'orlavine API' },
        { channel: 'outros', start: 11, end: 23, error: 'orlavine API: limite', kept_earlier_text: true },
      ],
    };
    const texts = {
      pt: ['Você 01:00–01:10\nOutros 00:11–00:23 · texto anterior mantido', 'Transcrição', 'anterior'],
      en: ['You 01:00–01:10\nOthers 00:11–00:23 · earlier text kept', 'Transcript', 'earlier'],
    };
    for (const language of ['pt', 'en']) {
      const [pieces, panel, badge] = texts[language];
      await withPage({ session: true, language, replies: { get_session: meeting({ failed_pieces }), audio_url: '/none.wav' } }, async ({ page }) => {
        const card = page.getByTestId('error-card');
        await card.waitFor();
        assert.ok((await card.innerText()).includes(pieces), await card.innerText());
        await page.getByRole('button', { name: panel, exact: true }).click();
        await page.getByTestId('transcript-row').first().waitFor();
        // Only the row of the kept stretch's channel and time carries the mark.
        const marked = await page.getByTestId('transcript-row').evaluateAll((rows) =>
          rows.filter((r) => r.querySelector('[data-testid="earlier-text"]')).map((r) => r.dataset.index));
        assert.deepEqual(marked, ['1']);
        assert.equal(await page.getByTestId('earlier-text').innerText(), badge);
      });
    }
  });

  it('keeps every one of five speakers reachable and named in the transcript panel', async () => {
    for (const language of ['pt', 'en']) {
      await withPage({ session: true, language, replies: { get_session: meeting() } }, async ({ page }) => {
        await page.getByRole('button', { name: language === 'pt' ? 'Transcrição' : 'Transcript', exact: true }).click();
        const group = page.getByRole('group', { name: language === 'pt' ? 'Filtrar por quem falou' : 'Filter by speaker' });
        await group.waitFor();
        const panel = await box(page, '[data-testid="transcript-panel"]');
        const chips = await group.getByRole('button').evaluateAll((buttons) => buttons.map((b) => {
          const r = b.getBoundingClientRect();
          const label = [...b.querySelectorAll('span')].find((s) => !s.getAttribute('aria-hidden') && s.textContent && !/^\d+$/.test(s.textContent));
          return {
            title: b.title, text: b.innerText.replace(/\s+/g, ' ').trim(),
            box: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
            clipped: label ? label.scrollWidth > label.clientWidth : false,
          };
        }));
        const named = chips.slice(1);
        assert.deepEqual(named.map((c) => c.title), [language === 'pt' ? 'Você' : 'You', ...FIVE.slice(1)]);
        assert.deepEqual(named.map((c) => c.text.split(' ').slice(1).join(' ')),
          [`${language === 'pt' ? 'Você' : 'You'} 1`, 'Ana 1', 'Bruno 1', 'Carla 1', 'Diego 1']);
        for (const chip of chips) {
          assert.ok(inside(chip.box, panel), `${chip.text} outside the panel`);
          assert.equal(chip.clipped, false, `${chip.text} cut`);
        }
        assert.equal(await group.evaluate((g) => g.scrollWidth <= g.clientWidth), true, 'nothing hidden beyond the group');
        await group.getByRole('button', { name: /Diego/ }).click();
        assert.deepEqual(await page.getByTestId('transcript-row').evaluateAll((rows) => rows.map((r) => r.querySelector('textarea').value)),
          ['Fala número 5 de Diego Fernandes.']);
      });
    }
  });

  it('keeps the meeting readable beside the transcript at every window size, down to the smallest', async () => {
    const program = fakeProgram({ sessions: [{ id: ID, title: meeting().title, state: 'done', duration_seconds: 3660 }] });
    program.override.get_session = () => meeting();
    program.override.audio_url = ({ channel }) => `/missing/${channel}.wav`;
    program.override.audio_peaks = () => PEAKS;
    for (const [width, height, transcript] of [[820, 560, true], [820, 560, false], [1100, 720, true], [1600, 900, true]]) {
      await withPage({ viewport: { width, height }, replies: program.answer }, async ({ page }) => {
        const where = `${width}×${height}${transcript ? ' with the transcript' : ''}`;
        await page.getByRole('button', { name: new RegExp(meeting().title) }).click();
        await page.getByTestId('audio-player').waitFor();
        if (transcript) {
          await page.getByRole('button', { name: 'Transcrição', exact: true }).click();
          await page.getByTestId('transcript-panel').waitFor();
        }
        const pageBox = await box(page, '[data-testid="session-page"]');
        const column = await box(page, '[data-testid="session-page"] > div:first-child');
        const title = await box(page, 'textarea[aria-label="Título da reunião"]');
        const tools = await boxes(page, '[data-testid="session-page"] > div:first-child .ol-icon-btn');
        const meta = await box(page, '[data-testid="meta-line"]');
        const player = await box(page, '[data-testid="audio-player"]');
        const time = await box(page, '[data-testid="player-time"]');
        assert.ok(column.width >= 380, `${where}: column ${column.width}px`);
        assert.ok(title.width >= 200 && inside(title, column), `${where}: title ${title.width}px`);
        assert.ok(title.top >= pageBox.top && title.bottom <= pageBox.bottom, `${where}: title off the page`);
        assert.equal(tools.length, 4, where);
        // Beside the title or, in a narrow column, under it: whole, and above the meta line.
        for (const tool of tools) assert.ok(inside(tool, column) && tool.bottom <= meta.top, `${where}: toolbar cut`);
        assert.ok(inside(time, player) && inside(player, column), `${where}: player time outside`);
        if (!transcript) return;
        const panel = await box(page, '[data-testid="transcript-panel"]');
        assert.ok(inside(panel, pageBox) && panel.width >= 320, `${where}: panel ${panel.width}px`);
        // Side by side where both fit; over the column, as a drawer, where they do not.
        const beside = panel.left >= column.right - 0.5;
        assert.equal(beside, pageBox.width >= 768, `${where}: page ${pageBox.width}px, panel ${beside ? 'beside' : 'over'} the column`);
      });
    }
  });
});

describe('main window screens', { timeout: 300_000 }, () => {
  it('floats the live-transcription pill at the bottom of the recording column', async () => {
    for (const [width, height] of [[1100, 720], [820, 560]]) {
      const program = fakeProgram();
      await withPage({ viewport: { width, height }, replies: program.answer }, async ({ page }) => {
        await page.getByRole('button', { name: 'Gravar agora' }).click();
        await page.waitForSelector('[data-recording-view]');
        const column = await box(page, '[data-recording-view] > div:first-child');
        const pill = await page.getByText('Transcrevendo ao vivo', { exact: true }).evaluate((e) => e.getBoundingClientRect().toJSON());
        const chips = await box(page, '[data-recording-view] .ol-screen > :last-child');
        assert.ok(column.bottom - pill.bottom >= 16 && column.bottom - pill.bottom <= 32, `${width}×${height}: pill ${column.bottom - pill.bottom}px above the bottom`);
        assert.ok(Math.abs((pill.left + pill.right) / 2 - (column.left + column.right) / 2) < 1, 'centred');
        // Short content leaves the pill far below it, not right after it.
        if (height === 720) assert.ok(pill.top - chips.bottom > 150, `${pill.top - chips.bottom}px below the content`);
      });
    }
  });

  it('keeps the sign-in button on one line from the default size down to the smallest, in both languages', async () => {
    for (const language of ['pt', 'en']) {
      // 960 px: about the narrowest window that still shows the two halves of the sheet side by side.
      for (const [width, height] of [[1100, 720], [960, 720], [820, 560]]) {
        await withPage({ viewport: { width, height }, language, replies: fakeProgram({ email: null }).answer }, async ({ page }) => {
          const name = language === 'pt' ? 'Entrar com o navegador' : 'Sign in with browser';
          const button = page.getByRole('button', { name });
          await button.waitFor();
          const look = await button.evaluate((b) => {
            const range = document.createRange();
            range.selectNodeContents(b.firstChild);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            const r = b.getBoundingClientRect();
            const hand = b.nextElementSibling.getBoundingClientRect();
            const pane = b.closest('[data-welcome] > div').getBoundingClientRect();
            return { lines: lines.size, height: r.height, text: b.firstChild.textContent, overflows: b.scrollWidth > b.clientWidth,
              handInside: hand.right <= pane.right + 0.5 && hand.width > 0 };
          });
          assert.deepEqual(look, { lines: 1, height: 54, text: name, overflows: false, handInside: true }, `${language} ${width}×${height}`);
        });
      }
    }
  });
});
