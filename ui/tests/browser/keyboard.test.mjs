// The main window by keyboard: the confirm dialog keeps the focus, Ctrl+K leaves alone what the
// settings page covers while Ctrl+B still toggles the sidebar, and the meeting page's tabs follow
// the arrow keys.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { installFakeShell, openPausedPage, runOut, settled, startBrowser, startServer } from './harness.mjs';
import { MEETING_ID, SCENE_NOW, libraryProgram } from './scenes.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

async function withWindow(body, { viewport } = {}) {
  const browser = await startBrowser();
  try {
    await installFakeShell(browser.context, libraryProgram().answer);
    const page = await openPausedPage(browser.context, `${server.origin}/?label=main`,
      { now: new Date(SCENE_NOW.getTime() + 1000), viewport });
    await page.waitForSelector('[data-home]');
    await settled(page);
    await body(page);
  } finally {
    await browser.close();
  }
}

async function openMeeting(page) {
  await page.locator(`[data-session-id="${MEETING_ID}"]`).click();
  await page.getByTestId('session-page').waitFor();
  await settled(page);
}

// What has the keyboard focus: its accessible name as the tests name it, and where it sits.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return {
    name: e?.getAttribute('aria-label') ?? e?.textContent?.trim() ?? null,
    inDialog: e?.closest('[role="alertdialog"], [role="dialog"]') !== null,
  };
});

describe('main window by keyboard', { timeout: 300_000 }, () => {
  it('keeps the focus inside the confirm dialog: Tab and Shift+Tab go round its buttons', async () => {
    await withWindow(async (page) => {
      await openMeeting(page);
      await page.getByRole('button', { name: 'Excluir reunião' }).click();
      const dialog = page.getByRole('alertdialog', { name: 'Excluir esta reunião?' });
      await dialog.waitFor();
      const walk = [];
      for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        walk.push(await focused(page));
      }
      assert.deepEqual(walk.map((f) => f.name), ['Excluir', 'Cancelar', 'Excluir', 'Cancelar', 'Excluir', 'Cancelar']);
      assert.ok(walk.every((f) => f.inDialog));

      // A shortcut that would focus a field behind the scrim leaves the focus where it was; so does a
      // press on the dialog's text.
      await page.keyboard.press('Control+k');
      assert.deepEqual(await focused(page), { name: 'Cancelar', inDialog: true });
      await dialog.getByText('A gravação e a transcrição serão apagadas.').click();
      await page.keyboard.press('Tab');
      assert.equal((await focused(page)).inDialog, true);

      await page.keyboard.press('Escape');
      await runOut(page, dialog, 180);
      assert.equal(await page.getByTestId('session-page').count(), 1);
    });
  });

  it('leaves the sidebar\'s search alone with Ctrl+K while the settings page covers it; Ctrl+B still toggles the sidebar', async () => {
    await withWindow(async (page) => {
      // (by CSS: what the settings page covers is out of reach for role queries too)
      const search = page.locator('input[type="search"]');
      await page.getByRole('button', { name: 'Configurações' }).first().click();
      await page.getByTestId('settings-page').waitFor();

      await page.keyboard.press('Control+k');
      await page.keyboard.type('abc');
      await settled(page);
      assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'search');
      assert.equal(await search.inputValue(), '');
      // The title bar's sidebar button stays live above the page: the key does what it does.
      await page.keyboard.press('Control+b');
      await page.locator('.ol-sidebar[data-collapsed]').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('orlavine.sidebarCollapsed')), '1');
      await page.getByRole('button', { name: 'Expandir menu (Ctrl+B)' }).waitFor();
      await page.keyboard.press('Control+b');
      await page.locator('.ol-sidebar:not([data-collapsed])').waitFor();

      // Back on the list, Ctrl+K acts again.
      await page.getByRole('button', { name: 'Voltar às reuniões' }).click();
      await page.getByTestId('settings-page').waitFor({ state: 'detached' });
      await page.keyboard.press('Control+k');
      await page.keyboard.type('abc');
      assert.equal(await search.inputValue(), 'abc');
    });
  });

  it('moves between the meeting page\'s tabs with the arrow keys, Home and End', async () => {
    await withWindow(async (page) => {
      await openMeeting(page);
      const tabs = page.getByRole('tablist', { name: 'Conteúdo da reunião' });
      const state = () => tabs.getByRole('tab').evaluateAll((all) => all.map((tab) => [
        tab.textContent, tab.getAttribute('aria-selected'), tab.tabIndex, tab === document.activeElement,
      ]));
      const summary = [['Resumo', 'true', 0, true], ['Minhas notas', 'false', -1, false]];
      const notes = [['Resumo', 'false', -1, false], ['Minhas notas', 'true', 0, true]];

      await tabs.getByRole('tab', { name: 'Resumo' }).focus();
      for (const [key, expected] of [['ArrowRight', notes], ['ArrowRight', summary], ['ArrowLeft', notes], ['ArrowLeft', summary],
        ['End', notes], ['Home', summary], ['ArrowLeft', notes]]) {
        await page.keyboard.press(key);
        assert.deepEqual(await state(), expected, key);
      }
      // The chosen tab's panel shows, named by its tab; Tab leaves the tab list rather than visiting the other tab.
      await page.getByRole('tabpanel', { name: 'Minhas notas' }).getByRole('textbox', { name: 'Minhas notas' }).waitFor();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), null);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Transcrição');
    });
  });

  it('takes the focus into the transcript panel that covers the meeting column, and back to its toggle', async () => {
    // The smallest window lays the panel over the column; a wide one sets it beside.
    for (const [viewport, over] of [[{ width: 820, height: 560 }, true], [{ width: 1200, height: 780 }, false]]) {
      await withWindow(async (page) => {
        await openMeeting(page);
        const where = `${viewport.width}×${viewport.height}`;
        const inPanel = () => page.evaluate(() => document.activeElement?.closest('[data-testid="transcript-panel"]') !== null);
        // Whether the focused control lies under the panel (what floats over the column, as the
        // player does, is not the panel's doing).
        const covered = () => page.evaluate(() => {
          const e = document.activeElement;
          if (!e || e === document.body || e.closest('[data-testid="transcript-panel"]')) return false;
          const r = e.getBoundingClientRect();
          return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[data-testid="transcript-panel"]') != null;
        });
        await page.getByRole('button', { name: 'Transcrição', exact: true }).focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('transcript-panel').waitFor();
        await settled(page);
        assert.equal(await inPanel(), over, where);
        if (over) {
          // Tab and Shift+Tab go round what shows: nothing under the panel takes the focus.
          for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
            await page.keyboard.press(key);
            const name = (await focused(page)).name;
            assert.equal(await covered(), false, `${where}: after ${key} the focus is on ${name}, under the panel`);
          }
          await page.getByRole('button', { name: 'Fechar transcrição' }).focus();
        } else {
          assert.equal((await focused(page)).name, 'Transcrição', where);
          await page.getByRole('button', { name: 'Fechar transcrição' }).focus();
        }
        await page.keyboard.press('Enter');
        await page.getByTestId('transcript-panel').waitFor({ state: 'detached' });
        await settled(page);
        assert.equal((await focused(page)).name, 'Transcrição', where);
      }, { viewport });
    }
  });
});
