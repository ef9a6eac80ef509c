// The meeting page against the fake shell: loading and re-reading, title, deletion, the transcript
// editor with search, filters, saving and learnt corrections, long transcripts and the waveform.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { installFakeShell, named, startBrowser, startServer, waitUntil } from './harness.mjs';
import { buildEntry, swapAppScript } from './view-bundle.mjs';

const ID = '20250105-143000-123';

function detail(overrides = {}) {
  return {
    id: ID,
    title: 'Planejamento Q3',
    state: 'done',
    duration_seconds: 600,
    progress: null,
    error: null,
    summary: '## Decisões\n\n- Lançar em março\n\n## Próximos passos\n- **Enviar proposta** (Ana) até sexta',
    segments: [
      { start: 0, end: 4, speaker: 'Você', channel: 'voce', text: 'Bom dia, vamos começar a reunião.' },
      { start: 5, end: 9, speaker: 'Ana Souza', channel: 'outros', text: 'Vamos usar o kubernets amanhã.' },
      { start: 10, end: 14, speaker: 'Você', channel: 'voce', text: 'A REUNIÃO de ontem foi boa.' },
      { start: 15, end: 19, speaker: 'Outros', channel: 'outros', text: 'Concordo com tudo.' },
    ],
    audio_channels: ['voce', 'outros'],
    participants: ['Você', 'Ana Souza'],
    private_notes: '',
    ...overrides,
  };
}

let server;
let browser;
let sessionScript;

before(async () => {
  server = await startServer();
  sessionScript = await buildEntry('tests/browser/session-entry.tsx');
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Each case gets a fresh browser: the fake shell's bindings belong to one context.
async function openPage(replies, { clock = false, colorScheme, viewport, reducedMotion = false } = {}) {
  await browser?.close();
  browser = await startBrowser();
  const calls = await installFakeShell(browser.context, replies);
  await swapAppScript(browser.context, sessionScript);
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'language', { get: () => 'pt-BR' });
    Object.defineProperty(navigator, 'languages', { get: () => ['pt-BR'] });
  });
  if (viewport) await page.setViewportSize(viewport);
  if (colorScheme) await page.emulateMedia({ colorScheme });
  if (reducedMotion) await page.emulateMedia({ reducedMotion: 'reduce' });
  // A clock paused before the page loads: the page's timers run only when a test moves time on.
  const start = new Date('2025-01-06T10:00:00Z');
  if (clock) await page.clock.pauseAt(new Date(start.getTime() + 1000));
  await page.goto(`${server.origin}/?session=${ID}`);
  return { page, calls };
}

describe('meeting page', { timeout: 300_000 }, () => {
  it('re-reads a processing meeting every 4 s and shows the finished one', async () => {
    let current = detail({ state: 'processing', progress: 'Transcrevendo (pode levar alguns minutos)…', summary: null, segments: [] });
    const { page, calls } = await openPage({ get_session: () => current }, { clock: true });
    await page.getByText('Transcrevendo (pode levar alguns minutos)…').waitFor();
    assert.equal(named(calls, 'get_session').length, 1);
    await page.clock.runFor(3900);
    assert.equal(named(calls, 'get_session').length, 1);
    await page.clock.runFor(200);
    await page.waitForFunction(() => true);
    assert.equal(named(calls, 'get_session').length, 2);
    current = detail({ summary: null });
    await page.clock.runFor(4000);
    await page.getByRole('button', { name: 'Gerar resumo' }).waitFor();
    const reads = named(calls, 'get_session').length;
    await page.clock.runFor(12000);
    assert.equal(named(calls, 'get_session').length, reads, 'no polling once done');
  });

  it('shows the queue card for a queued meeting', async () => {
    const { page } = await openPage({
      get_session: detail({ state: 'processing', progress: 'Na fila para transcrição (retomada)…', summary: null }),
    });
    await page.getByText('Na fila para transcrição', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('queue-card').count(), 1);
  });

  it('saves an edited title and keeps the old one when emptied', async () => {
    const { page, calls } = await openPage({ get_session: detail(), update_title: (a) => ({ id: ID, title: a.title }) });
    const title = page.getByRole('textbox', { name: 'Título da reunião' });
    await title.fill('  Revisão do plano  ');
    await title.press('Enter');
    await waitUntil(() => named(calls, 'update_title').length === 1);
    // Enter saves the title and leaves the keyboard where it was.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Título da reunião');
    await title.click();
    await title.fill('   ');
    await page.getByRole('tab', { name: 'Resumo' }).click();
    await waitUntil(() => named(calls, 'update_title').length === 2);
    // An emptied title goes back to the stored one: nothing new is stored. Each save names the
    // title it was made on.
    assert.deepEqual(named(calls, 'update_title').map((c) => c.args), [
      { id: ID, title: 'Revisão do plano', base: 'Planejamento Q3' },
      { id: ID, title: 'Revisão do plano', base: 'Revisão do plano' },
    ]);
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Título da reunião"]').value === 'Revisão do plano');
  });

  it('keeps the meeting and shows a notice when deleting fails', async () => {
    const replies = {
      get_session: detail(),
      delete_session: () => {
        throw new Error('disco cheio');
      },
    };
    const { page, calls } = await openPage(replies);
    await page.getByRole('button', { name: 'Excluir reunião' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Excluir' }).click();
    await page.getByRole('alert').filter({ hasText: 'Não foi possível excluir a reunião: disco cheio' }).waitFor();
    assert.equal(await page.getByTestId('session-page').count(), 1);
    assert.equal(named(calls, 'delete_session').length, 1);

    replies.delete_session = true;
    await page.getByRole('button', { name: 'Excluir reunião' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Excluir' }).click();
    await page.getByTestId('session-closed').waitFor();
  });

  it('exports under a name made from the title and reports a failed export', async () => {
    const replies = {
      get_session: detail({ title: 'Q3: plano/revisão.' }),
      __dialog_save: '/tmp/escolhido.orla',
      export_meeting: null,
    };
    const { page, calls } = await openPage(replies);
    await page.getByRole('button', { name: 'Exportar reunião' }).click();
    await page.getByRole('status').filter({ hasText: 'Reunião exportada.' }).waitFor();
    assert.deepEqual(named(calls, '__dialog_save').map((c) => c.args), [
      { defaultPath: 'Q3- plano-revisão.orla', filters: [{ name: 'Orlavine', extensions: ['orla'] }] },
    ]);
    assert.deepEqual(named(calls, 'export_meeting').map((c) => c.args), [{ id: ID, path: '/tmp/escolhido.orla' }]);

    replies.__dialog_save = null;
    await page.getByRole('button', { name: 'Exportar reunião' }).click();
    await waitUntil(() => named(calls, '__dialog_save').length === 2);
    assert.equal(named(calls, 'export_meeting').length, 1, 'a cancelled dialog exports nothing');

    replies.__dialog_save = '/tmp/x.orla';
    replies.export_meeting = () => {
      throw new Error('permissão negada');
    };
    await page.getByRole('button', { name: 'Exportar reunião' }).click();
    await page.getByRole('alert').filter({ hasText: 'Não foi possível exportar: permissão negada' }).waitFor();
  });

  it('reports a failed title save', async () => {
    const { page } = await openPage({
      get_session: detail(),
      update_title: () => {
        throw new Error('somente leitura');
      },
    });
    const title = page.getByRole('textbox', { name: 'Título da reunião' });
    await title.fill('Outro');
    await title.press('Enter');
    await page.getByText('Não foi possível renomear a reunião: somente leitura').waitFor();
  });
});

async function openTranscript(page) {
  await page.getByRole('button', { name: 'Transcrição', exact: true }).click();
  await page.getByTestId('transcript-panel').waitFor();
}

const rowTexts = (page) => page.getByTestId('transcript-row').evaluateAll((rows) =>
  rows.map((r) => r.querySelector('textarea')?.value ?? r.querySelector('p')?.textContent));

describe('transcript editor', { timeout: 300_000 }, () => {
  it('filters by search and speaker and highlights matches as written', async () => {
    const { page } = await openPage({ get_session: detail() });
    await openTranscript(page);
    const search = page.getByRole('searchbox', { name: 'Buscar na transcrição' });
    await search.fill('reuniao');
    await page.getByTestId('search-count').filter({ hasText: '2 trechos' }).waitFor();
    // The list draws its rows a frame after the count: wait for the second highlight before reading them.
    await page.locator('mark').nth(1).waitFor();
    assert.deepEqual(await page.locator('mark').allTextContents(), ['reunião', 'REUNIÃO']);
    await search.press('Escape');
    assert.equal(await search.inputValue(), '');
    assert.equal(await page.getByTestId('transcript-row').count(), 4);

    const chips = page.getByRole('group', { name: 'Filtrar por quem falou' });
    await chips.getByRole('button', { name: /^Você/ }).click();
    assert.deepEqual(await rowTexts(page), ['Bom dia, vamos começar a reunião.', 'A REUNIÃO de ontem foi boa.']);
    assert.equal(await page.getByTestId('search-count').count(), 0, 'no count line without a query');
    await search.fill('ontem');
    assert.deepEqual(await rowTexts(page), ['A REUNIÃO de ontem foi boa.']);
    await search.fill('');
    await chips.getByRole('button', { name: /^Todos/ }).click();
    await page.getByRole('button', { name: 'Mais antigos' }).click();
    assert.equal((await rowTexts(page))[0], 'Concordo com tudo.');
    await search.fill('nada disso');
    await page.getByText('Nenhum trecho encontrado.').waitFor();
  });

  it('saves an edit, undoes another and writes the learnt pair into the stored map', async () => {
    const stored = { Kubernets: 'K8s', zap: 'Zap' };
    const saved = [];
    const replies = {
      get_session: detail(),
      update_transcript: (a) => {
        saved.push(a.segments);
        return detail({ segments: a.segments });
      },
      get_corrections: () => ({ ...stored }),
      update_corrections: (a) => a.corrections,
    };
    const { page, calls } = await openPage(replies);
    await openTranscript(page);
    const footer = page.locator('.ol-collapse');
    const ana = page.getByRole('textbox', { name: 'Trecho de Ana Souza em 00:05' });

    await ana.fill('Vamos usar o Docker amanhã.');
    await page.getByText('editado').waitFor();
    assert.equal(await footer.getAttribute('data-open'), 'true');
    await page.getByRole('button', { name: 'Desfazer' }).click();
    assert.equal(await ana.inputValue(), 'Vamos usar o kubernets amanhã.');
    assert.equal(await footer.getAttribute('data-open'), 'false');
    assert.equal(await page.getByText('editado').count(), 0);

    await ana.fill('Vamos usar o Kubernetes amanhã.');
    await page.getByRole('button', { name: 'Salvar alterações' }).click();
    const dialog = page.getByRole('dialog', { name: 'Guardar estas correções?' });
    await dialog.waitFor();
    assert.equal(saved.length, 1);
    assert.equal(saved[0][1].text, 'Vamos usar o Kubernetes amanhã.');
    assert.deepEqual(await dialog.locator('li').allTextContents(), ['kubernets→Kubernetes']);
    // The window's modal layer (in the window's layers, outside the page's root), which only the
    // dialog's own buttons close.
    assert.equal(await dialog.evaluate((box) => box.closest('.ol-scrim')?.parentElement?.id), 'ol-layers');
    await page.keyboard.press('Escape');
    await page.mouse.click(4, 4);
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByRole('button', { name: 'Guardar selecionadas' }).click();
    await waitUntil(() => named(calls, 'get_session').length === 2);
    assert.deepEqual(named(calls, 'update_corrections').map((c) => c.args.corrections), [
      { Kubernets: 'K8s', zap: 'Zap', kubernets: 'Kubernetes' },
    ]);
    await dialog.waitFor({ state: 'detached' });
  });

  it('writes no corrections when the stored map cannot be read', async () => {
    const replies = {
      get_session: detail(),
      update_transcript: (a) => detail({ segments: a.segments }),
      get_corrections: () => {
        throw new Error('arquivo ilegível');
      },
      update_corrections: (a) => a.corrections,
    };
    const { page, calls } = await openPage(replies);
    await openTranscript(page);
    await page.getByRole('textbox', { name: 'Trecho de Ana Souza em 00:05' }).fill('Vamos usar o Kubernetes amanhã.');
    await page.getByRole('button', { name: 'Salvar alterações' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Guardar selecionadas' }).click();
    await page.getByText('Não consegui ler suas correções; nada foi guardado: arquivo ilegível').waitFor();
    await waitUntil(() => named(calls, 'get_session').length === 2);
    assert.equal(named(calls, 'update_corrections').length, 0);
  });

  it('keeps unsaved edits when the meeting changes elsewhere with the same segments', async () => {
    const replies = { get_session: detail() };
    const { page, calls } = await openPage(replies);
    await openTranscript(page);
    const row = page.getByRole('textbox', { name: 'Trecho de Você em 00:00' });
    await row.fill('Bom dia a todos.');
    const title = page.getByRole('textbox', { name: 'Título da reunião' });

    await page.evaluate(() => window.__fakeDeliver('session:changed', 'outra-reuniao'));
    replies.get_session = detail({ title: 'Renomeada pelo assistente' });
    await page.evaluate((id) => window.__fakeDeliver('session:changed', id), ID);
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Título da reunião"]').value === 'Renomeada pelo assistente');
    assert.equal(named(calls, 'get_session').length, 2, 'another meeting is not read');
    assert.equal(await row.inputValue(), 'Bom dia a todos.');
    assert.equal(await page.locator('.ol-collapse').getAttribute('data-open'), 'true');

    // New segments replace the editor's list, but not the user's edit: the edited segment, gone
    // from the new list, stays in its place and the user is told.
    replies.get_session = detail({ title: 'Renomeada pelo assistente', segments: detail().segments.slice(1) });
    await page.evaluate((id) => window.__fakeDeliver('session:changed', id), ID);
    await page.getByText('3 trechos').first().waitFor();
    await page.getByText('Outra alteração chegou; as suas edições foram mantidas sobre ela.').waitFor();
    assert.equal(await row.inputValue(), 'Bom dia a todos.');
    assert.equal(await page.locator('.ol-collapse').getAttribute('data-open'), 'true');
    assert.equal(await title.inputValue(), 'Renomeada pelo assistente');
  });

  it('keeps the edits and shows the error when saving fails', async () => {
    const { page } = await openPage({
      get_session: detail(),
      update_transcript: () => {
        throw new Error('sem espaço');
      },
    });
    await openTranscript(page);
    await page.getByRole('textbox', { name: 'Trecho de Você em 00:00' }).fill('Bom dia a todos.');
    await page.getByRole('button', { name: 'Salvar alterações' }).click();
    await page.getByRole('alert').filter({ hasText: 'Não consegui salvar: sem espaço' }).waitFor();
    assert.equal(await page.locator('.ol-collapse').getAttribute('data-open'), 'true');
    assert.equal(await page.getByRole('textbox', { name: 'Trecho de Você em 00:00' }).inputValue(), 'Bom dia a todos.');
  });

  it('builds only the rows near the view of a 2,000-segment transcript', async () => {
    const segments = Array.from({ length: 2000 }, (_, i) => ({
      start: i * 3, end: i * 3 + 2.5, speaker: i % 2 ? 'Outros' : 'Você', channel: i % 2 ? 'outros' : 'voce', text: `Trecho número ${i}`,
    }));
    const { page } = await openPage({ get_session: detail({ segments }) }, { viewport: { width: 1280, height: 800 } });
    await openTranscript(page);
    await page.getByTestId('transcript-row').first().waitFor();
    const indices = () => page.getByTestId('transcript-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.index)));
    const first = await indices();
    assert.ok(first.length > 5 && first.length < 60, `${first.length} rows built`);
    assert.equal(first[0], 0);
    await page.locator('[data-testid="transcript-list"]').evaluate((el) => {
      el.scrollTop = el.scrollHeight / 2;
    });
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="transcript-row"]')]
      .some((r) => Number(r.dataset.index) > 900));
    const middle = await indices();
    assert.ok(middle.length < 60, `${middle.length} rows built`);
    assert.ok(middle.every((i) => i > 800 && i < 1200), `rows ${middle[0]}…${middle[middle.length - 1]}`);
  });
});

describe('audio player', { timeout: 300_000 }, () => {
  it('draws the microphone above and the call audio below the middle line', async () => {
    const peaks = Array.from({ length: 1500 }, (_, i) => 0.3 + 0.5 * Math.abs(Math.sin(i / 30)));
    const { page } = await openPage({
      get_session: detail(),
      audio_url: (a) => `/missing/${a.channel}.wav`,
      audio_peaks: { peaks, duration: 600 },
    }, { reducedMotion: true });
    await page.getByText('00:00 / 10:00').waitFor();
    const halves = await page.getByTestId('waveform').evaluate(async (canvas) => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const g = canvas.getContext('2d');
      const { width, height } = canvas;
      const data = g.getImageData(0, 0, width, height).data;
      const half = (y0, y1) => {
        let painted = 0;
        let colour = null;
        for (let y = y0; y < y1; y++) {
          for (let x = Math.floor(width * 0.1); x < width; x++) {
            const at = (y * width + x) * 4;
            if (data[at + 3] > 200) {
              painted++;
              colour ??= [data[at], data[at + 1], data[at + 2]].join(',');
            }
          }
        }
        return { painted, colour };
      };
      return { top: half(0, Math.floor(height / 2) - 1), bottom: half(Math.ceil(height / 2) + 1, height), width };
    });
    assert.ok(halves.top.painted > halves.width, 'bars above the middle');
    assert.ok(halves.bottom.painted > halves.width, 'bars below the middle');
    assert.notEqual(halves.top.colour, halves.bottom.colour, 'each channel in its own colour');

    const box = await page.getByTestId('waveform').boundingBox();
    // The pointer lands on a whole pixel, which is 1.5 s of this recording: the middle is 05:00 ± 1 s.
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => !document.querySelector('[data-testid="player-time"]').textContent.startsWith('00:00'));
    const [position, total] = (await page.getByTestId('player-time').textContent()).split(' / ');
    const [m, sec] = position.split(':').map(Number);
    assert.equal(total, '10:00');
    assert.ok(Math.abs(m * 60 + sec - 300) <= 1, position);
  });
});
