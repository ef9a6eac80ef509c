// The main window's screens with realistic data (scenes.mjs: a 120-character title, five speakers
// and folders with long names, a recording) at the default size and the smallest, in both languages:
// nothing cut, nothing outside its box, nothing lying over something else.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { box, boxes, inside, installFakeShell, openPausedPage, settled, startBrowser, startServer } from './harness.mjs';
import { fakeProgram } from './fake-program.mjs';
import {
  LONG_FOLDER, LONG_SPEAKERS, LONG_TITLE, MEETING_ID, SCENE_NOW, libraryProgram, recordingProgram, unrosteredMeeting,
} from './scenes.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

const DEFAULT = { width: 1100, height: 720 };
const SMALLEST = { width: 820, height: 560 };
const LOCALE = { pt: 'pt-BR', en: 'en-US' };
const TEXTS = {
  pt: {
    recording: 'Gravando', stop: 'Parar e resumir', hint: 'O resumo sugere um título quando a reunião acabar.',
    microphone: 'Seu microfone', callAudio: 'Áudio da chamada', live: 'Transcrevendo ao vivo',
    transcript: 'Transcrição', title: 'Título da reunião', benefit: 'Gravações ficam no seu computador',
  },
  en: {
    recording: 'Recording', stop: 'Stop and summarize', hint: 'The summary will suggest a title when the meeting ends.',
    microphone: 'Your microphone', callAudio: 'Call audio', live: 'Transcribing live',
    transcript: 'Transcript', title: 'Meeting title', benefit: 'Recordings stay on your computer',
  },
};

const sizeName = ({ width, height }) => `${width}×${height}`;

/** A fresh browser showing the main window of `program`, in reduced motion so layouts are measured at rest. */
async function withScene(program, { viewport, language = 'pt' }, body) {
  const browser = await startBrowser();
  try {
    await installFakeShell(browser.context, program.answer);
    const page = await openPausedPage(browser.context, `${server.origin}/?label=main`,
      { viewport, locale: LOCALE[language], now: new Date(SCENE_NOW.getTime() + 1000) });
    await page.waitForSelector('[data-home], [data-welcome], [data-recording-view]');
    await settled(page);
    await body(page);
  } finally {
    await browser.close();
  }
}

/** Opens the long meeting from the sidebar, with its transcript panel when asked. */
async function openMeeting(page, language, { transcript = false } = {}) {
  await page.locator(`button[data-session-id="${MEETING_ID}"]`).click();
  await page.getByTestId('session-page').waitFor();
  await page.locator('.ol-md').waitFor();
  if (transcript) await openTranscript(page, language);
  await settled(page);
}

async function openTranscript(page, language) {
  await page.getByRole('button', { name: TEXTS[language].transcript, exact: true }).click();
  await page.getByTestId('transcript-panel').waitFor();
  // The list builds its rows on animation frames after it has measured itself, so the page's clock
  // moves a frame at a time until the rows are there (bounded in real time only as a failure guard).
  const rows = page.getByTestId('transcript-row');
  for (const deadline = Date.now() + 30_000; (await rows.count()) === 0;) {
    assert.ok(Date.now() < deadline, 'the transcript never drew its rows');
    await page.clock.runFor(16);
  }
  // Reaching the toggle under a long title scrolled the column: back to its top, as it opened.
  await page.locator('[data-testid="session-page"] > div:first-child > .overflow-y-auto').evaluate((e) => {
    e.scrollTop = 0;
  });
  await settled(page);
}

// Whether an element's content spills out of its own box (text wrapped inside a fixed-height pill,
// or running past its end).
const spills = (locator) => locator.evaluate((e) => e.scrollHeight > e.clientHeight + 0.5 || e.scrollWidth > e.clientWidth + 0.5);

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

// The part of an element its scroll areas let show, as a plain box.
const shownBox = (locator) => locator.evaluate((e) => {
  const r = e.getBoundingClientRect();
  const shown = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  for (let up = e.parentElement; up; up = up.parentElement) {
    if (getComputedStyle(up).overflowY === 'visible') continue;
    const clip = up.getBoundingClientRect();
    Object.assign(shown, { left: Math.max(shown.left, clip.left), right: Math.min(shown.right, clip.right),
      top: Math.max(shown.top, clip.top), bottom: Math.min(shown.bottom, clip.bottom) });
  }
  return shown;
});

// Nothing of the page is wider than the window, and no scroll area scrolls sideways.
const sidewaysScroll = (page) => page.evaluate(() => {
  const wide = [...document.querySelectorAll('*')].filter((e) => {
    const style = getComputedStyle(e);
    return /(auto|scroll)/.test(style.overflowX) && e.scrollWidth > e.clientWidth + 0.5;
  }).map((e) => e.className || e.tagName);
  if (document.scrollingElement.scrollWidth > innerWidth) wide.push('document');
  return wide;
});

describe('screens with realistic data', { timeout: 600_000 }, () => {
  it('fits the recording view, its notes panel and its live pill into the window at every size, in both languages', async () => {
    // The last: a recording an assistant renamed to a long title.
    for (const [viewport, language, title] of [[DEFAULT, 'pt'], [DEFAULT, 'en'], [SMALLEST, 'pt'], [SMALLEST, 'en'], [SMALLEST, 'pt', LONG_TITLE]]) {
      const where = `${sizeName(viewport)} ${language}${title ? ' long title' : ''}`;
      const t = TEXTS[language];
      await withScene(recordingProgram({ title }), { viewport, language }, async (page) => {
        await page.waitForSelector('[data-recording-view]');
        const column = await box(page, '[data-recording-view] > div:first-child');
        const notes = await box(page, '[data-notes-panel]');
        if (viewport === DEFAULT) assert.equal(notes.width, 320, `${where}: notes panel ${notes.width}px`);
        assert.ok(notes.width >= 240 && column.width >= 280, `${where}: column ${column.width}px, notes ${notes.width}px`);
        assert.deepEqual(await sidewaysScroll(page), [], where);

        const view = page.locator('[data-recording-view]');
        const heading = view.locator('h1');
        assert.equal(await spills(heading), false, `${where}: title cut`);
        const parts = {
          status: view.locator('span', { hasText: t.recording }).first(),
          stop: view.getByRole('button', { name: t.stop }),
          title: heading,
          hint: view.getByText(t.hint),
          microphone: view.locator('span', { hasText: t.microphone }).last(),
          callAudio: view.locator('span', { hasText: t.callAudio }).last(),
        };
        const live = view.locator('span', { hasText: t.live }).last();
        for (const [name, pill] of Object.entries({ ...parts, live })) {
          const placed = await pill.evaluate((e) => e.getBoundingClientRect().toJSON());
          assert.ok(placed.left >= column.left - 0.5 && placed.right <= column.right + 0.5, `${where}: ${name} outside the column`);
          if (name === 'title' || name === 'hint') continue;
          assert.equal(await spills(pill), false, `${where}: the text of ${name} runs out of its pill`);
          assert.equal(placed.height, 36, `${where}: ${name} is ${placed.height}px high`);
        }
        // The live pill floats at the bottom of the column, over nothing the column shows.
        const pill = await live.evaluate((e) => e.getBoundingClientRect().toJSON());
        assert.ok(column.bottom - pill.bottom >= 16 && column.bottom - pill.bottom <= 32, `${where}: live pill placed`);
        for (const [name, part] of Object.entries(parts)) {
          assert.equal(overlaps(pill, await shownBox(part)), false, `${where}: the live pill lies over ${name}`);
        }
      });
    }
  });

  it('puts the next steps under the note in a narrow column and beside it in a wide one', async () => {
    for (const [viewport, language, beside] of [[DEFAULT, 'pt', true], [SMALLEST, 'pt', false], [SMALLEST, 'en', false]]) {
      const where = `${sizeName(viewport)} ${language}`;
      await withScene(libraryProgram(), { viewport, language }, async (page) => {
        await openMeeting(page, language);
        const column = await box(page, '[data-testid="session-page"] > div:first-child');
        const body = await box(page, '.ol-md');
        const aside = await box(page, '[data-testid="meeting-aside"]');
        assert.ok(inside(aside, { ...column, bottom: Infinity }), `${where}: next steps outside the column`);
        if (beside) {
          assert.ok(aside.left >= body.right + 32 && aside.width === 240, `${where}: ${JSON.stringify({ body, aside })}`);
        } else {
          // Under the note, which keeps the column's whole width.
          assert.ok(aside.top >= body.bottom, `${where}: next steps beside the note`);
          assert.ok(body.width >= column.width - 100 && body.width >= 400, `${where}: note ${body.width}px in a ${column.width}px column`);
        }
        assert.deepEqual(await sidewaysScroll(page), [], where);
      });
    }
  });

  it('gives a long title the width of the column, and the transcript panel its 420 px', async () => {
    const cases = [[DEFAULT, 'pt', true], [DEFAULT, 'en', false], [SMALLEST, 'en', true], [SMALLEST, 'pt', false]];
    for (const [viewport, language, transcript] of cases) {
      const where = `${sizeName(viewport)} ${language}${transcript ? ' with the transcript' : ''}`;
      await withScene(libraryProgram(), { viewport, language }, async (page) => {
        await openMeeting(page, language, { transcript });
        const column = await box(page, '[data-testid="session-page"] > div:first-child');
        const meta = await box(page, '[data-testid="meta-line"]');
        const field = page.getByRole('textbox', { name: TEXTS[language].title });
        const title = await field.evaluate((e) => e.getBoundingClientRect().toJSON());
        const tools = await boxes(page, '[data-testid="session-page"] > div:first-child .ol-icon-btn');
        assert.equal(await spills(field), false, `${where}: title cut`);
        // Beside the toolbar only where the title keeps most of the column; otherwise the toolbar
        // goes under it and the title takes the whole line.
        const toolsBeside = tools.every((tool) => tool.left >= title.right);
        assert.ok(title.width >= (toolsBeside ? 480 : meta.width - 1), `${where}: title ${title.width}px of ${meta.width}px`);
        assert.equal(tools.length, 4, where);
        for (const tool of tools) assert.ok(inside(tool, column) && tool.bottom <= meta.top, `${where}: toolbar outside`);
        if (transcript) {
          const panel = await box(page, '[data-testid="transcript-panel"]');
          if (viewport === DEFAULT) assert.equal(Math.round(panel.width), 420, `${where}: panel ${panel.width}px`);
          assert.ok(column.width >= 380 || panel.left < column.right, `${where}: column ${column.width}px beside the panel`);
        }
        assert.deepEqual(await sidewaysScroll(page), [], where);
      });
    }
  });

  it('cuts long names in chips with an ellipsis and names them in full in a tooltip', async () => {
    // Each chip: where to find it, its box's container, and its height on one line (at most, for a
    // speaker, whose plain label is lower than the button that offers a choice).
    const CHIPS = {
      folder: ['[data-testid="meta-line"] > span.rounded-full', '[data-testid="meta-line"]', 28],
      owner: ['[data-testid="meeting-aside"] label span.rounded-full', '[data-testid="meeting-aside"]', 20],
      speaker: ['[data-testid="transcript-row"] :is(button[aria-haspopup="listbox"], span:has(> span[aria-hidden="true"]))',
        '[data-testid="transcript-row"]', 28],
    };
    const fullNames = new Set([LONG_FOLDER, 'Projetos', ...LONG_SPEAKERS, 'Você', 'You', 'Outros', 'Others']);
    for (const [viewport, language] of [[DEFAULT, 'pt'], [SMALLEST, 'en']]) {
      await withScene(libraryProgram(), { viewport, language }, async (page) => {
        // Checks every chip of a kind; returns the names it found cut.
        const check = async (kind) => {
          const [selector, container, height] = CHIPS[kind];
          const chips = await page.locator(selector).evaluateAll((elements, within) => elements.map((chip) => {
            // The element that holds the name's text, and whether that text is cut.
            const walker = document.createTreeWalker(chip, NodeFilter.SHOW_TEXT);
            let text = null;
            while (!text && walker.nextNode()) {
              const node = walker.currentNode;
              if (node.textContent.trim() !== '' && !node.parentElement.closest('[aria-hidden="true"]')) text = node;
            }
            const label = text.parentElement;
            const range = document.createRange();
            range.selectNodeContents(text);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            return {
              name: text.textContent.trim(),
              tooltip: label.closest('[title]')?.title ?? null,
              lines: lines.size,
              cut: label.scrollWidth > label.clientWidth + 0.5,
              ellipsis: getComputedStyle(label).textOverflow === 'ellipsis',
              box: chip.getBoundingClientRect().toJSON(),
              outer: chip.closest(within).getBoundingClientRect().toJSON(),
            };
          }), container);
          assert.ok(chips.length > 0, `${kind}: none shown`);
          const cut = [];
          for (const chip of chips) {
            const where = `${sizeName(viewport)} ${kind} ${chip.name.slice(0, 24)}`;
            assert.ok(fullNames.has(chip.tooltip), `${where}: tooltip ${chip.tooltip}`);
            assert.ok(chip.tooltip.startsWith(chip.name), `${where}: tooltip ${chip.tooltip}`);
            assert.equal(chip.lines, 1, `${where}: on ${chip.lines} lines`);
            assert.ok(chip.box.height <= height, `${where}: ${chip.box.height}px high`);
            assert.ok(inside(chip.box, chip.outer), `${where}: outside its ${container}`);
            if (chip.cut) {
              assert.equal(chip.ellipsis, true, `${where}: cut without an ellipsis`);
              cut.push(chip.name);
            }
          }
          return cut;
        };
        await openMeeting(page, language);
        const cut = [...await check('folder'), ...await check('owner')];
        await openTranscript(page, language);
        cut.push(...await check('speaker'));
        // The long names do not fit everywhere: some are cut, each with its ellipsis.
        assert.ok(cut.length > 0, `${sizeName(viewport)}: nothing cut`);
        // A meeting without a roster names a renamed speaker without a choice, cut the same way.
        await page.locator(`button[data-session-id="${unrosteredMeeting().id}"]`).click();
        await page.locator(`[data-session-page="${unrosteredMeeting().id}"]`).waitFor();
        await openTranscript(page, language);
        await page.locator('[data-testid="transcript-row"] span:has(> span[aria-hidden="true"])', { hasText: 'Maria' }).waitFor();
        assert.deepEqual(await check('speaker'), [LONG_SPEAKERS[1]], sizeName(viewport));
      });
    }
  });

  it('shows the whole welcome screen, scrolling it where the window is small', async () => {
    for (const [viewport, language] of [[DEFAULT, 'pt'], [SMALLEST, 'pt'], [SMALLEST, 'en']]) {
      const where = `${sizeName(viewport)} ${language}`;
      await withScene(fakeProgram({ email: null }), { viewport, language }, async (page) => {
        const sheet = page.locator('[data-welcome]');
        const benefit = page.getByText(TEXTS[language].benefit);
        const art = page.locator('[data-welcome] > div[aria-hidden="true"]');
        const shown = async () => {
          const visible = await sheet.evaluate((e) => {
            const r = e.getBoundingClientRect();
            return { left: r.left, right: r.right, top: Math.max(r.top, 0), bottom: Math.min(r.bottom, innerHeight) };
          });
          const [line, pane] = [await benefit.boundingBox(), await art.boundingBox()];
          const asBox = (b) => ({ left: b.x, right: b.x + b.width, top: b.y, bottom: b.y + b.height });
          return { benefit: inside(asBox(line), visible), artEnd: asBox(pane).bottom <= visible.bottom + 0.5 };
        };
        assert.deepEqual(await sidewaysScroll(page), [], where);
        if (viewport === DEFAULT) {
          assert.deepEqual(await shown(), { benefit: true, artEnd: true }, where);
          return;
        }
        // The wheel over the sheet brings its end into view: first the benefit line, then the end of the picture.
        const { x, y, width, height } = await sheet.boundingBox();
        await page.mouse.move(x + width / 2, y + height / 2);
        const scrolled = () => page.evaluate(() => [...document.querySelectorAll('*')].reduce((sum, e) => sum + e.scrollTop, 0));
        for (const part of ['benefit', 'artEnd']) {
          while (!(await shown())[part]) {
            const before = await scrolled();
            await page.mouse.wheel(0, 240);
            await page.waitForFunction((from) => [...document.querySelectorAll('*')].reduce((sum, e) => sum + e.scrollTop, 0) > from,
              before, { timeout: 10_000 }).catch(() => assert.fail(`${where}: the wheel scrolls nothing and ${part} is out of reach`));
          }
        }
      });
    }
  });
});
