// The sidebar in WebKitGTK from the keyboard and with a large library: the meeting list is one Tab
// stop that the arrow keys, Page Up/Down, Home and End move through, a new query or folder shows
// its list from the top, and a new folder is brought into the folder list's view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fakeProgram } from '../browser/fake-program.mjs';
import { idAt, libraryProgram } from './library.mjs';
import { untilInPage, webkitForFile, windowUrl } from './suite.mjs';
import { KEY } from './webkit.mjs';

/** 2,000 meetings, ten a day going back from today, titled "Reunião 2000" (the newest) down to "Reunião 1". */
function largeLibrary() {
  const today = new Date();
  return Array.from({ length: 2000 }, (_, i) => {
    const start = new Date(today.getFullYear(), today.getMonth(), today.getDate() - Math.floor(i / 10), 18 - (i % 10), 0);
    return { id: idAt(start), title: `Reunião ${2000 - i}`, state: 'done', duration_seconds: 600 };
  });
}

const env = webkitForFile({ before, after });

async function open(program) {
  env.server.use(program);
  await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': 'light' } }));
  await until(() => document.querySelector('button[data-session-id]') !== null);
}

/** Waits in the page until `test` (run there) is true; fails after a generous limit. */
const until = (test, ...args) => untilInPage(env.webkit, test, ...args);

/**
 * The keyboard's place in the list: the focused row's title, whether it lies whole inside the
 * list's view, and the titles of the list's Tab stops (rows, and the scroll box as "list").
 */
const place = () => env.webkit.run(() => {
  const list = document.querySelector('[data-session-groups]');
  const row = document.activeElement?.closest('button[data-session-id]');
  const box = list.getBoundingClientRect();
  const r = row?.getBoundingClientRect();
  const stops = [list, ...list.querySelectorAll('[data-session-id]')].filter((el) => el.tabIndex >= 0)
    .map((el) => (el === list ? 'list' : el.querySelector('span').textContent));
  return {
    focused: row ? row.querySelector('span').textContent : null,
    inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
    stops,
  };
});

/** The first row whose title shows in the list's view, and the list's offset. */
const top = () => env.webkit.run(() => {
  const list = document.querySelector('[data-session-groups]');
  const box = list.getBoundingClientRect();
  const row = [...list.querySelectorAll('[data-session-id]')].find((el) => el.getBoundingClientRect().bottom > box.top + 1);
  return { first: row?.querySelector('span').textContent ?? null, scrollTop: list.scrollTop };
});

async function scrollList(fraction) {
  await env.webkit.run((f) => {
    const list = document.querySelector('[data-session-groups]');
    list.scrollTop = list.scrollHeight * f;
  }, fraction);
  await until(() => document.querySelector('button[data-session-id] span')?.textContent !== 'Reunião 2000');
}

/** Tab from the search field until the focus is in the meeting list; the Tabs it took. */
async function tabIntoList() {
  await env.webkit.click('input[type=search]');
  for (let tabs = 1; tabs <= 30; tabs++) {
    await env.webkit.keys(KEY.tab);
    if (await env.webkit.run(() => !!document.activeElement?.closest('[data-session-groups]'))) return tabs;
  }
  throw new Error('Tab never reached the meeting list');
}

describe('the sidebar in WebKitGTK', { timeout: 600_000 }, () => {
  it('makes the meeting list one Tab stop, moved by the arrow keys, Page Up/Down, Home and End; Enter opens', async () => {
    const program = libraryProgram();
    const titles = program.sessions.map((s) => s.title);
    await open(program);

    // In from the search: the newest meeting, the list's only stop; one more Tab leaves the list.
    await tabIntoList();
    assert.deepEqual(await place(), { focused: titles[0], inView: true, stops: [titles[0]] });
    await env.webkit.keys(KEY.tab);
    assert.equal(await env.webkit.run(() => document.activeElement?.closest('[data-session-groups]') ?? null), null);
    await env.webkit.keys([KEY.shift, KEY.tab]);
    assert.equal((await place()).focused, titles[0]);

    for (const [key, index] of [[KEY.down, 1], [KEY.down, 2], [KEY.up, 1], [KEY.end, titles.length - 1],
      [KEY.down, titles.length - 1], [KEY.home, 0], [KEY.up, 0]]) {
      await env.webkit.keys(key);
      assert.deepEqual(await place(), { focused: titles[index], inView: true, stops: [titles[index]] }, `after ${JSON.stringify(key)}`);
    }
    // A page moves by the rows the view holds, less one, and back.
    await env.webkit.keys(KEY.pageDown);
    const paged = await place();
    assert.ok(titles.indexOf(paged.focused) > 2 && paged.inView, `Page Down to ${paged.focused}`);
    await env.webkit.keys(KEY.pageUp);
    assert.equal((await place()).focused, titles[0]);

    // Enter opens the meeting the keyboard is on; the list comes back to it, now selected.
    await env.webkit.keys(KEY.down, KEY.down, KEY.enter);
    await until((id) => document.querySelector(`[data-testid=session-page][data-session-id="${id}"]`) !== null, program.sessions[2].id);
    assert.equal(await env.webkit.run(() => document.querySelector('[aria-current=page]')?.querySelector('span').textContent), titles[2]);
    await tabIntoList();
    assert.deepEqual(await place(), { focused: titles[2], inView: true, stops: [titles[2]] });
  });

  it('with 2,000 meetings: enters at the newest after a scroll, reaches both ends, and shows a new query or folder from the top, never empty', async () => {
    const sessions = largeLibrary();
    const folder = { id: 'f-old', title: 'Antigas', session_ids: sessions.filter((_, i) => i % 2 === 1).map((s) => s.id) };
    await open(fakeProgram({ sessions, folders: [folder] }));

    // Scrolled far down with nothing selected, Tab enters at the newest meeting, brought back into view.
    await scrollList(0.5);
    await tabIntoList();
    await until(() => document.activeElement?.closest('button[data-session-id]')?.querySelector('span').textContent === 'Reunião 2000');
    assert.deepEqual(await place(), { focused: 'Reunião 2000', inView: true, stops: ['Reunião 2000'] });
    await env.webkit.keys(KEY.end);
    await until(() => document.activeElement?.closest('button[data-session-id]')?.querySelector('span').textContent === 'Reunião 1');
    assert.deepEqual(await place(), { focused: 'Reunião 1', inView: true, stops: ['Reunião 1'] });
    await env.webkit.keys(KEY.up);
    assert.equal((await place()).focused, 'Reunião 2');
    await env.webkit.keys(KEY.home);
    await until(() => document.activeElement?.closest('button[data-session-id]')?.querySelector('span').textContent === 'Reunião 2000');
    assert.equal((await place()).inView, true);

    // A query typed while the list is scrolled: its newest match shows first, from the top.
    await scrollList(0.5);
    await env.webkit.keys([KEY.control, 'k'], ...'Reunião 3');
    await until(() => {
      const titles = [...document.querySelectorAll('button[data-session-id] > span:first-child')].map((s) => s.textContent);
      return titles.length > 0 && titles.every((title) => title.startsWith('Reunião 3'));
    });
    assert.deepEqual(await top(), { first: 'Reunião 399', scrollTop: 0 });
    await scrollList(0.7);
    await env.webkit.keys(KEY.backspace);
    await until(() => document.querySelector('button[data-session-id] span')?.textContent === 'Reunião 2000');
    assert.deepEqual(await top(), { first: 'Reunião 2000', scrollTop: 0 });

    // No frame shows the new list empty: its first rows are there as soon as the query is taken.
    await scrollList(0.5);
    const atOnce = await env.webkit.run(() => {
      const field = document.querySelector('input[type=search]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Reunião 5');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return document.querySelector('button[data-session-id] span')?.textContent ?? null;
    });
    assert.equal(atOnce, 'Reunião 599');

    // A folder chosen while the list is scrolled: its list from the top.
    await env.webkit.keys([KEY.control, 'a'], KEY.backspace);
    await until(() => document.querySelector('button[data-session-id] span')?.textContent === 'Reunião 2000');
    await scrollList(0.5);
    await env.webkit.click('[data-folder-nav] li:nth-child(2) button');
    await until(() => document.querySelector('button[data-session-id] span')?.textContent === 'Reunião 1999');
    assert.deepEqual(await top(), { first: 'Reunião 1999', scrollTop: 0 });
  });

  it('draws each day\'s heading above its rows, one item under the other, at the top, scrolled, after a query and after clearing it; the arrows cross a heading', async () => {
    const sessions = largeLibrary();
    await open(fakeProgram({ sessions, folders: [] }));
    const dayOf = new Map(sessions.map((s) => [s.title, s.id.slice(0, 8)]));

    // The items drawn in the list, as the next frame shows them (a scroll's event comes in it), in
    // the document's order: each heading and row with its top and bottom in the list's column, and
    // whether the drawn items cover the list's view.
    const drawn = () => env.webkit.run(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const list = document.querySelector('[data-session-groups]');
      const column = list.firstElementChild.getBoundingClientRect();
      const items = [...list.querySelectorAll('section[data-day-group] > h3, section[data-day-group] li')].map((el) => {
        const r = el.getBoundingClientRect();
        return {
          day: el.closest('section').dataset.dayGroup,
          head: el.tagName === 'H3' ? el.textContent : null,
          title: el.tagName === 'LI' ? el.querySelector('button > span').textContent : null,
          top: r.top - column.top,
          bottom: r.bottom - column.top,
        };
      });
      const first = items[0];
      const last = items[items.length - 1];
      const covered = !!first && first.top <= list.scrollTop
        && (last.bottom >= list.scrollTop + list.clientHeight || list.scrollTop + list.clientHeight >= list.scrollHeight - 13);
      return { items, covered };
    });
    // The drawn items are a run of the list `titles` (the meetings shown, in order) with every day's
    // heading above its first meeting; they lie one under the other, and cover the view.
    const check = async (titles, what) => {
      const { items, covered } = await drawn();
      assert.ok(covered, `${what}: the drawn items cover the view`);
      const rows = items.filter((item) => item.title !== null).map((item) => item.title);
      const from = titles.indexOf(rows[0]);
      assert.ok(from >= 0 && rows.length > 3, `${what}: ${rows.length} rows from ${rows[0]}`);
      assert.deepEqual(rows, titles.slice(from, from + rows.length), `${what}: rows in order`);
      for (let i = 1; i < items.length; i++) {
        assert.ok(Math.abs(items[i].top - items[i - 1].bottom) < 0.5, `${what}: ${JSON.stringify(items[i])} under ${JSON.stringify(items[i - 1])}`);
      }
      items.forEach((item, i) => {
        if (item.title === null) {
          assert.equal(item.head, item.day, what);
          // A heading is followed by the first meeting shown of its day.
          const next = items[i + 1];
          if (next) {
            assert.equal(next.day, item.day, what);
            const at = titles.indexOf(next.title);
            assert.ok(at === 0 || dayOf.get(titles[at - 1]) !== dayOf.get(next.title), `${what}: ${next.title} first of its day`);
          }
        } else {
          // Every row of one section is of one day, and a day's rows are in one section.
          assert.equal(dayOf.get(item.title), dayOf.get(items.find((other) => other.day === item.day && other.title !== null).title), what);
        }
      });
      const sections = items.map((item) => item.day).filter((day, i, days) => day !== days[i - 1]);
      assert.equal(new Set(sections).size, sections.length, `${what}: one section a day`);
      return items;
    };

    const all = sessions.map((s) => s.title);
    const top = await check(all, 'at the top');
    assert.equal(top[0].head, 'Hoje');
    for (const fraction of [0.5, 0.2037, 1]) {
      await scrollList(fraction);
      await until((f) => {
        const list = document.querySelector('[data-session-groups]');
        return Math.abs(list.scrollTop - Math.min(list.scrollHeight * f, list.scrollHeight - list.clientHeight)) < 2;
      }, fraction);
      await check(all, `scrolled to ${fraction}`);
    }

    await scrollList(0.5);
    await env.webkit.keys([KEY.control, 'k'], ...'Reunião 3');
    const matches = all.filter((title) => title.startsWith('Reunião 3'));
    await until((first) => document.querySelector('button[data-session-id] span')?.textContent === first, matches[0]);
    await check(matches, 'after a query');
    await scrollList(0.6);
    await check(matches, 'a query scrolled');
    await env.webkit.keys([KEY.control, 'a'], KEY.backspace);
    await until(() => document.querySelector('button[data-session-id] span')?.textContent === 'Reunião 2000');
    await check(all, 'after clearing the query');

    // Down from the last meeting of today reaches the first of yesterday, in view under its heading;
    // Up goes back.
    await tabIntoList();
    for (let i = 0; i < 9; i++) await env.webkit.keys(KEY.down);
    assert.equal((await place()).focused, 'Reunião 1991');
    await env.webkit.keys(KEY.down);
    assert.deepEqual(await place(), { focused: 'Reunião 1990', inView: true, stops: ['Reunião 1990'] });
    assert.equal(await env.webkit.run(() => document.activeElement.closest('section').querySelector('h3')?.textContent), 'Ontem');
    await env.webkit.keys(KEY.up);
    assert.deepEqual(await place(), { focused: 'Reunião 1991', inView: true, stops: ['Reunião 1991'] });
  });

  it('shows the rows a query builds and a meeting opened at once; a change of state or of tab fades in', async () => {
    const sessions = largeLibrary();
    const program = fakeProgram({ sessions, folders: [] });
    await open(program);

    // Whether the elements `selector` finds, once `act` (run in the page) has built them, are in
    // motion: read as soon as they are in the document, before any frame could end a fade.
    const builtMoving = (act, selector, ...args) => env.webkit.run(async (source, css, values) => {
      const list = () => [...document.querySelectorAll(css)];
      const before = new Set(list());
      const built = new Promise((resolve) => {
        const look = () => {
          const fresh = list().filter((el) => !before.has(el));
          if (fresh.length === 0) return false;
          observer.disconnect();
          resolve(fresh.map((el) => el.getAnimations().length > 0 || getComputedStyle(el).opacity !== '1'));
          return true;
        };
        const observer = new MutationObserver(look);
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      new Function(`return (${source})`)()(...values);
      return built;
    }, String(act), selector, args);

    const search = (text) => {
      const field = document.querySelector('input[type=search]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const moving = await builtMoving(search, '[data-session-groups] [data-meta]', 'Reunião 7');
    assert.ok(moving.length > 3, `${moving.length} rows built`);
    assert.deepEqual(moving.filter(Boolean), [], 'meta lines of the rows a query built still fading in');
    await builtMoving(search, '[data-session-groups] [data-meta]', '');

    // The newest meeting starts being transcribed: its line fades in again, with the new state.
    const newest = sessions[0].id;
    program.sessions = program.sessions.map((s) => (s.id === newest ? { ...s, state: 'processing' } : s));
    const changed = await builtMoving((id) => window.__fakeDeliver('session:changed', id),
      `[data-session-id="${newest}"] [data-meta]`, newest);
    assert.deepEqual(changed, [true]);

    // A meeting opened shows its content without a fade; another tab fades its content in.
    const opened = await builtMoving((id) => document.querySelector(`button[data-session-id="${id}"]`).click(),
      '[data-session-page] [role=tabpanel]', sessions[3].id);
    assert.deepEqual(opened, [false]);
    const otherTab = await builtMoving(() => document.querySelectorAll('[data-session-page] [role=tab]')[1].click(),
      '[data-session-page] [role=tabpanel]');
    assert.deepEqual(otherTab, [true]);
  });

  it('brings a new folder into the folder list\'s view and selects it', async () => {
    const program = libraryProgram();
    for (let i = 4; i <= 9; i++) program.folders.push({ id: `fld-${i}`, title: `Projeto ${i}`, session_ids: [] });
    await open(program);
    await env.webkit.click('button[aria-label="Nova pasta"]');
    await env.webkit.keys(...'Zeta, a pasta nova', KEY.enter);
    await until(() => document.querySelector('[data-folder-nav] [aria-current=true]')?.textContent.includes('Zeta'));
    await until(() => {
      const item = document.querySelector('[data-folder-nav] [aria-current=true]');
      const box = item.closest('ul').getBoundingClientRect();
      const r = item.getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    });
    assert.equal(await env.webkit.run(() => document.querySelector('[data-folder-nav] ul').scrollTop > 0), true);
  });
});
