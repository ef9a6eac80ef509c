// The keyboard's focus in WebKitGTK, the engine the program ships: every place the focus lands
// after a key shows one ring, whole inside the window, and closing a dialog or the settings page
// gives the focus back to what opened it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryProgram, LONG_TITLE } from './library.mjs';
import { ScenePage, startSceneServer, windowUrl } from './suite.mjs';
import { KEY, WebKit } from './webkit.mjs';

const HOME = '[data-home]';
const MEETING = '[data-testid=session-page]';
const SETTINGS = '[data-testid=settings-page]';
const DIALOG = '[role=dialog], [role=alertdialog]';

// The focused element and the rings drawn for it (its own outline or a field group's around it),
// and what cuts each: the window's edge or a box that clips. Runs in the page.
function focusRing() {
  const el = document.activeElement;
  if (!el || el === document.body) return { focused: null, rings: [] };
  const rings = [];
  for (let node = el; node && node !== document.documentElement; node = node.parentElement) {
    const style = getComputedStyle(node);
    const width = parseFloat(style.outlineWidth);
    const colour = /rgba?\(([^)]+)\)/.exec(style.outlineColor)?.[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    const seen = style.outlineStyle !== 'none' && width >= 1 && colour && (colour[3] ?? 1) > 0;
    if (!seen || (node !== el && !node.matches(':focus-within'))) continue;
    const r = node.getBoundingClientRect();
    const out = Math.max(0, parseFloat(style.outlineOffset) + width);
    const box = { left: r.left - out, top: r.top - out, right: r.right + out, bottom: r.bottom + out };
    // Cut by the window's edge, or by a box it lies in that clips (a list that scrolls).
    let cut = box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight ? 'the window' : null;
    for (let up = node.parentElement; up && !cut; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = up.getBoundingClientRect();
      if (box.left < b.left || box.right > b.right || box.top < b.top || box.bottom > b.bottom) {
        cut = `<${up.tagName.toLowerCase()}.${[...up.classList].slice(0, 3).join('.')}>`;
      }
    }
    rings.push({ on: node === el ? 'itself' : `<${node.tagName.toLowerCase()}.${[...node.classList].slice(0, 2).join('.')}>`, cut });
  }
  const name = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim().replace(/\s+/g, ' ').slice(0, 40);
  return { focused: `<${el.tagName.toLowerCase()}> "${name}"`, rings };
}

// What the focus is on, as a test names it: the element's accessible name or text.
function focusedName() {
  const el = document.activeElement;
  if (!el || el === document.body) return 'the body';
  return (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ');
}

/** The focus rings of the places Tab reaches from where the focus is, until it comes round again. */
async function tabThrough(page, limit) {
  const problems = [];
  const visited = new Set();
  for (let i = 0; i < limit; i++) {
    await page.keys(KEY.tab);
    await page.settle();
    const { focused, rings } = await page.run(focusRing);
    if (focused === null) continue;
    if (visited.has(focused)) break;
    visited.add(focused);
    if (rings.length !== 1) problems.push(`${focused}: ${rings.length} rings ${JSON.stringify(rings)}`);
    else if (rings[0].cut) problems.push(`${focused}: its ring is cut by ${rings[0].cut}`);
  }
  return { problems, visited };
}

let server;
let webkit;
before(async () => {
  server = await startSceneServer();
  webkit = await WebKit.start();
});
after(async () => {
  await webkit?.close();
  await server?.close();
});

/** A fresh main window with the library, in `theme`, at 1100×720 unless told; its page. */
async function openWindow({ theme = 'light', size = [1100, 720], program = libraryProgram() } = {}) {
  await webkit.setViewport(...size);
  server.use(program);
  await webkit.goto(windowUrl(server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': theme } }));
  const page = new ScenePage(webkit, program, 'pt');
  await page.waitFor(HOME);
  await page.settle();
  return page;
}

async function openMeeting(page) {
  await page.click('button', LONG_TITLE);
  await page.waitFor(MEETING);
  await page.settle();
}

/** Focuses the element as the keys would have brought it there, then presses Enter on it. */
async function enterOn(page, selector, text) {
  const mark = await page.find(selector, text);
  await page.run((css) => document.querySelector(css).focus(), mark);
  await page.keys(KEY.enter);
}

describe('focus in WebKitGTK', { timeout: 600_000 }, () => {
  it('shows one whole ring on every stop of Tab across the main window, the meeting page and the settings page', async () => {
    const problems = [];
    for (const [theme, size] of [['light', [1100, 720]], ['dark', [820, 560]]]) {
      const page = await openWindow({ theme, size });
      const where = `${theme} ${size.join('×')}`;
      const home = await tabThrough(page, 80);
      // The window's own controls are among the stops: their ring must not fall off the window.
      assert.ok([...home.visited].some((f) => f.includes('Fechar')), `${where}: Tab reached ${[...home.visited].join(', ')}`);
      problems.push(...home.problems.map((p) => `${where} home: ${p}`));
      await openMeeting(page);
      problems.push(...(await tabThrough(page, 80)).problems.map((p) => `${where} meeting: ${p}`));
      await page.click('button', 'Configurações');
      await page.waitFor(SETTINGS);
      problems.push(...(await tabThrough(page, 80)).problems.map((p) => `${where} settings: ${p}`));
    }
    assert.deepEqual(problems, []);
  });

  // A dialog opened with the pointer moves the focus by script; Tab then moves it by script too.
  for (const [dialog, opener, action, program] of [
    ['the delete confirmation', 'Excluir reunião', 'Excluir', libraryProgram()],
    ['the retry of failed pieces', 'Tentar de novo', 'Re-transcrever', (() => {
      const p = libraryProgram();
      const detail = p.library.details.get(p.library.long.id);
      detail.failed_pieces = { total: 9, pieces: [{ channel: 'outros', start: 30, end: 61.5, error: 'tempo esgotado' }] };
      return p;
    })()],
  ]) {
    it(`shows the ring after Tab in ${dialog} opened with the pointer`, async () => {
      const page = await openWindow({ program });
      await openMeeting(page);
      await page.click('button', opener);
      await page.waitFor(DIALOG);
      await page.settle();
      const seen = [];
      for (let i = 0; i < 2; i++) {
        await page.keys(KEY.tab);
        await page.settle();
        const { focused, rings } = await page.run(focusRing);
        seen.push(focused);
        assert.equal(rings.length, 1, `${focused} after Tab shows ${rings.length} rings`);
      }
      assert.ok(seen.some((f) => f.includes(action)), `Tab went to ${seen.join(', ')}`);
    });
  }

  it('gives the focus back after each close of a dialog, the settings page and the title', async () => {
    const program = libraryProgram();
    const { details, long } = program.library;
    details.get(long.id).failed_pieces = { total: 9, pieces: [{ channel: 'outros', start: 30, end: 61.5, error: 'tempo esgotado' }] };
    // A re-transcription answers when the test lets it, with the pieces no longer missing.
    let release = null;
    program.override.retranscribe_session = ({ id }) => new Promise((resolve) => {
      release = () => {
        const done = { ...details.get(id), failed_pieces: null };
        details.set(id, done);
        resolve(structuredClone(done));
      };
    });
    const page = await openWindow({ program });
    await openMeeting(page);
    const opened = async (selector, text) => {
      await enterOn(page, selector, text);
      await page.waitFor(DIALOG);
      await page.settle();
    };
    const closed = async (closing) => {
      await closing();
      await page.waitGone(DIALOG);
      await page.settle();
      return page.run(focusedName);
    };
    const cases = [
      ['delete, Escape', 'Excluir reunião', () => page.keys(KEY.escape), 'Excluir reunião'],
      // The danger dialog starts on Cancel: Enter cancels.
      ['delete, Cancel', 'Excluir reunião', () => page.keys(KEY.enter), 'Excluir reunião'],
      ['re-transcribe, Escape', 'Re-transcrever', () => page.keys(KEY.escape), 'Re-transcrever'],
      ['re-transcribe, Cancel', 'Re-transcrever', () => enterOn(page, 'button', 'Cancelar'), 'Re-transcrever'],
    ];
    const wrong = [];
    for (const [name, opener, closing, expected] of cases) {
      await opened('button', opener);
      const now = await closed(closing);
      if (now !== expected) wrong.push(`${name}: the focus is on ${now}, not ${expected}`);
    }

    // A confirmed re-transcription: the focus stays on the button while the work runs and after it.
    // From the retry of the failed pieces, whose card goes when they are done, it lands there too.
    for (const [name, opener] of [['retry of failed pieces, confirm', 'Tentar de novo'], ['re-transcribe, confirm', 'Re-transcrever']]) {
      await opened('button', opener);
      await page.keys(KEY.enter);
      await page.waitGone(DIALOG);
      await page.waitFor(() => document.querySelector('[aria-busy=true]') !== null);
      const during = await page.run(focusedName);
      if (name === 're-transcribe, confirm' && during !== 'Re-transcrever') wrong.push(`${name}: while it works the focus is on ${during}`);
      release();
      await page.waitFor(() => document.querySelector('[aria-busy=true]') === null);
      await page.settle();
      const now = await page.run(focusedName);
      if (now !== 'Re-transcrever') wrong.push(`${name}: the focus is on ${now}, not Re-transcrever`);
    }

    // Enter in the title keeps it there, saved.
    await enterOn(page, 'textarea', 'Título da reunião');
    await page.settle();
    const title = await page.run(focusedName);
    if (title !== 'Título da reunião') wrong.push(`Enter in the title: the focus is on ${title}`);

    // The settings page takes the focus when the gear opens it, and gives it back when it closes.
    for (const [name, closing] of [['Escape', () => page.keys(KEY.escape)], ['Back', () => enterOn(page, 'button', 'Voltar às reuniões')]]) {
      await enterOn(page, 'button', 'Configurações');
      await page.waitFor(SETTINGS);
      await page.settle();
      const inside = await page.run((css) => !!document.activeElement?.closest(css), SETTINGS);
      if (!inside) wrong.push(`opening settings: the focus is on ${await page.run(focusedName)}`);
      await closing();
      await page.waitGone(SETTINGS);
      await page.settle();
      const now = await page.run(focusedName);
      if (now !== 'Configurações') wrong.push(`settings, ${name}: the focus is on ${now}`);
    }

    // A deleted meeting's page goes with its button: the focus goes to what shows in its place.
    await opened('button', 'Excluir reunião');
    await enterOn(page, `${DIALOG} button`, 'Excluir');
    await page.waitFor(HOME);
    await page.settle();
    const after = await page.run((css) => {
      const el = document.activeElement;
      return el && el !== document.body && !!el.closest(css);
    }, 'main');
    if (!after) wrong.push(`after deleting: the focus is on ${await page.run(focusedName)}`);
    assert.deepEqual(wrong, []);
  });

  it('takes the focus into the transcript panel that lies over the meeting column at the smallest size, and back', async () => {
    const page = await openWindow({ size: [820, 560] });
    await openMeeting(page);
    const PANEL = '[data-testid=transcript-panel]';
    const where = () => page.run((css) => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'the body';
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const name = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ');
      const under = !el.closest(css) && top?.closest(css);
      return `${el.closest(css) ? 'panel' : 'page'}${under ? ' (covered)' : ''}: ${name}`;
    }, PANEL);
    const wrong = [];
    await enterOn(page, 'button', 'Transcrição');
    await page.waitFor(PANEL);
    await page.settle();
    const opened = await where();
    if (!opened.startsWith('panel:')) wrong.push(`after opening: ${opened}`);
    for (let i = 0; i < 3; i++) {
      await page.keys(KEY.tab);
      await page.settle();
      const now = await where();
      if (now.includes('(covered)')) wrong.push(`Tab ${i + 1}: ${now}`);
    }
    await enterOn(page, 'button', 'Fechar transcrição');
    await page.waitGone(PANEL);
    await page.settle();
    const closed = await where();
    if (closed !== 'page: Transcrição') wrong.push(`after closing: ${closed}`);
    assert.deepEqual(wrong, []);
  });
});
