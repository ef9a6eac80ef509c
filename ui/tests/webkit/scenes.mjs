// Every screen and state the page shows, as the WebKit suite renders them, grouped by the test
// file that runs them. A scene is one start of a window; its states are reached one after the
// other from there, as a user moves through the window, and each is inspected and pictured:
//   name     the scene's name (and the state's, when it has only one)
//   window   the window label (main by default; widget and callprompt have their own size)
//   sizes    [[width, height], ...] (1100×720 and 820×560 by default)
//   looks    [[language, theme], ...] (both languages, both themes by default)
//   program  () => the fake program answering the page (library.mjs), or a table of answers
//   storage  preferences stored before the page starts, beside the look's language and theme
//   clock    a start time (ms): the page's timers then move on with `page.runFor(ms)`
//   ready    a selector the page shows once it has started
//   steps    async (page) => what a user does to reach the state; a text of the page a step
//            looks for is given as [Portuguese, English] (the one of the language shown is used)
//   states   [{name, steps}, ...] in place of `steps`: several states, one after the other
// Adding a state is adding an entry, or a state to a scene that passes by it.
import { HELD } from './suite.mjs';
import { FAILED_TITLE, LONG_TITLE, SPEAKERS, libraryProgram } from './library.mjs';
import { KEY } from './webkit.mjs';

const HOME = '[data-home]';
const MEETING = '[data-testid=session-page]';
const DIALOG = '[role=dialog], [role=alertdialog]';

// Text typed into a field as a user types it: a click on the field, then each key.
async function type(page, selector, label, text) {
  await page.click(selector, label);
  await page.keys(...text);
}

async function openMeeting(page, title = LONG_TITLE) {
  await page.click('button', title);
  await page.waitFor(MEETING);
}

async function openSettings(page, section) {
  await page.click('button', ['Configurações', 'Settings']);
  await page.waitFor('[data-testid=settings-page]');
  if (section) await page.click('[data-section] button', section);
}

/** A library whose long meeting reads as `change(detail)`; `more()` gives commands of its own. */
function withMeeting(change, more = () => ({})) {
  return () => {
    const program = libraryProgram(more());
    const { details, long } = program.library;
    const changed = change(structuredClone(details.get(long.id)));
    details.set(long.id, changed);
    Object.assign(program.sessions.find((s) => s.id === long.id), { state: changed.state, progress: changed.progress });
    return program;
  };
}

const fails = (text) => () => {
  throw text;
};

/** A command that fails with `text` the first time and answers `then()` after. */
function failsOnce(text, then) {
  let failed = false;
  return (...args) => {
    if (failed) return then(...args);
    failed = true;
    throw text;
  };
}

const recordingProgram = (more) => () => {
  const program = libraryProgram(more);
  program.status = {
    state: 'recording',
    session: { id: '20251215-143000-000', title: 'Reunião - 15/12/2025 14:30', state: 'recording', started_at: Date.now() / 1000 - 754 },
  };
  program.sessions.unshift({ ...program.status.session });
  return program;
};

const IDLE = { state: 'idle', session: null, call_active: false, call_end_stop_in: null, silence_stop_in: null };

export const SCENES = {
  main: [
    { name: 'connecting', program: () => ({ is_macos: () => HELD }), ready: '[data-startup=connecting]' },
    {
      name: 'startup-failed',
      program: () => ({ is_macos: fails('sem resposta') }),
      clock: Date.now(),
      ready: '[data-startup]',
      // Twenty-five probes 800 ms apart: the clock moves on until the page gives up.
      steps: async (page) => {
        for (let i = 0; i < 40 && !(await page.run(() => !!document.querySelector('[data-startup=failed]'))); i++) {
          await page.settle();
          await page.runFor(800);
        }
        await page.waitFor('[data-startup=failed]');
      },
    },
    { name: 'welcome', program: () => libraryProgram({ get_account: () => ({ email: null }) }), ready: '[data-welcome]' },
    {
      name: 'home',
      program: () => {
        const program = libraryProgram({
          start_recording: fails('Nenhum dispositivo de entrada encontrado: o microfone "Headset USB Jabra Evolve2 65" foi desconectado'),
        });
        program.folders.push({ id: 'fld-4', title: 'Projetos encerrados em 2024 e lições aprendidas', session_ids: [] });
        return program;
      },
      ready: HOME,
      states: [
        { name: 'home' },
        { name: 'search', steps: (page) => type(page, 'input', ['Buscar reuniões', 'Search meetings'], 'contrato') },
        {
          name: 'search-no-results',
          steps: async (page) => {
            await page.keys([KEY.control, 'a'], ...'orçamento anual');
            await page.waitFor('[data-empty-list]');
          },
        },
        {
          name: 'folder-empty',
          steps: async (page) => {
            await page.keys([KEY.control, 'a'], KEY.backspace);
            await page.click('[data-folder-nav] button', 'Projetos encerrados');
            await page.waitFor('[data-empty-list]');
          },
        },
        {
          name: 'folder-menu',
          steps: async (page) => {
            await page.click('[data-folder-nav] button', ['Todas as reuniões', 'All meetings']);
            await page.rightClick('button', 'Daily do time de plataforma');
            await page.waitFor('[role=menu]');
          },
        },
        {
          name: 'new-folder',
          steps: async (page) => {
            await page.keys(KEY.escape);
            await page.waitGone('[role=menu]');
            await page.click('button', ['Nova pasta', 'New folder']);
            await page.keys(...'Clientes do segundo semestre');
          },
        },
        {
          name: 'rename-folder',
          steps: async (page) => {
            await page.keys(KEY.escape);
            await page.doubleClick('[data-folder-nav] button', 'Time de plataforma');
            await page.waitFor('[data-folder-nav] input');
          },
        },
        {
          name: 'delete-folder',
          steps: async (page) => {
            await page.keys(KEY.escape);
            // The delete button shows under the pointer.
            await page.hover('[data-folder-nav] button', 'Recrutamento');
            await page.click('button', ['Excluir pasta Recrutamento', 'Delete folder Recrutamento']);
            await page.waitFor(DIALOG);
          },
        },
        {
          name: 'start-failed',
          steps: async (page) => {
            await page.click('button', ['Cancelar', 'Cancel']);
            await page.waitGone(DIALOG);
            await page.click('button', ['Gravar agora', 'Record now']);
            await page.waitFor('[role=alert]');
          },
        },

      ],
    },
    {
      name: 'sidebar-collapsed',
      program: () => libraryProgram(),
      storage: { 'orlavine.sidebarCollapsed': '1' },
      ready: HOME,
      states: [
        { name: 'sidebar-collapsed' },
        {
          name: 'sidebar-drawer',
          steps: async (page) => {
            await page.click('button', ['Reuniões', 'Meetings']);
            await page.waitFor('[data-drawer]');
          },
        },
      ],
    },
    {
      name: 'import-package',
      program: () => {
        const program = libraryProgram({
          preview_meeting_package: () => ({
            title: 'Reunião de alinhamento com a Albuquerque Cavalcanti Associados sobre o contrato de suporte',
            started_at: Date.now() / 1000 - 86400, duration_seconds: 3720, participants: SPEAKERS, segment_count: 212,
            has_summary: true, has_private_notes: true,
          }),
        });
        program.pendingPackage = '/home/ana/Downloads/alinhamento.orla';
        return program;
      },
      ready: HOME,
      steps: (page) => page.waitFor('[data-import-preview]'),
    },
    {
      name: 'import-failed',
      program: () => {
        const program = libraryProgram({
          preview_meeting_package: fails('pacote inválido: o arquivo não começa com o cabeçalho de um pacote .orla (orlavine-meeting)'),
        });
        program.pendingPackage = '/home/ana/Downloads/alinhamento.orla';
        return program;
      },
      ready: HOME,
      steps: (page) => page.waitFor('[role=alert]'),
    },
    {
      name: 'update-offered',
      program: () => libraryProgram(),
      clock: Date.now(),
      ready: HOME,
      states: [
        {
          name: 'update-offered',
          steps: async (page) => {
            await page.run(() => {
              window.__fakeUpdate = { version: '0.2.4' };
            });
            await page.runFor(5000);
            await page.waitFor('[data-update-banner]');
          },
        },
        {
          name: 'update-installing',
          steps: async (page) => {
            await page.click('[data-update-banner] button', ['Atualizar', 'Update']);
            await page.waitFor(() => /Baixando a atualização|Downloading update/.test(document.querySelector('[data-update-banner]')?.textContent ?? ''));
          },
        },
      ],
    },
    {
      name: 'recording',
      program: recordingProgram(),
      ready: '[data-recording-view]',
      states: [
        { name: 'recording' },
        {
          name: 'recording-notes-saved',
          steps: async (page) => {
            await type(page, 'textarea', ['Escreva aqui', 'Write anything'], 'Pedir a planilha de preços à Ana Beatriz.');
            await page.waitFor(() => /Salvo|Saved/.test(document.querySelector('[data-notes-status]')?.textContent ?? ''));
          },
        },
        {
          name: 'recording-drawer',
          steps: async (page) => {
            await page.click('button', ['Recolher menu', 'Collapse sidebar']);
            await page.click('button', ['Reuniões', 'Meetings']);
            await page.waitFor('[data-live-card]');
          },
        },
      ],
    },
    {
      name: 'recording-notes-failed',
      program: recordingProgram({ get_private_notes: fails('permissão negada') }),
      ready: '[data-recording-view]',
      steps: (page) => page.waitFor(() => document.querySelector('[data-notes-status]')?.textContent !== ''),
    },
  ],

  meeting: [
    {
      name: 'meeting',
      program: () => libraryProgram({
        __dialog_save: () => '/home/ana/Documentos/revisao.orla',
        export_meeting: failsOnce('Permissão negada (os error 13): /home/ana/Documentos/revisao.orla', () => null),
      }),
      ready: HOME,
      states: [
        { name: 'meeting', steps: (page) => openMeeting(page) },
        { name: 'meeting-notes-tab', steps: (page) => page.click('[role=tab]', ['Minhas notas', 'My notes']) },
        {
          name: 'meeting-folder-menu',
          steps: async (page) => {
            await page.click('[role=tab]', ['Resumo', 'Summary']);
            await page.click('button', ['Adicionar à pasta', 'Add to folder']);
            await page.waitFor('[role=menu]');
          },
        },
        {
          name: 'meeting-delete',
          steps: async (page) => {
            await page.keys(KEY.escape);
            await page.waitGone('[role=menu]');
            await page.click('button', ['Excluir reunião', 'Delete meeting']);
            await page.waitFor(DIALOG);
          },
        },
        {
          name: 'meeting-retranscribe',
          steps: async (page) => {
            await page.click('button', ['Cancelar', 'Cancel']);
            await page.waitGone(DIALOG);
            await page.click('button', ['Re-transcrever', 'Re-transcribe']);
            await page.waitFor(DIALOG);
          },
        },
        {
          name: 'meeting-export-failed',
          steps: async (page) => {
            await page.click('button', ['Cancelar', 'Cancel']);
            await page.waitGone(DIALOG);
            await page.click('button', ['Exportar reunião', 'Export meeting']);
            await page.waitFor('[role=alert]');
          },
        },
        {
          name: 'meeting-exported',
          steps: async (page) => {
            await page.click('button', ['Fechar aviso', 'Dismiss']);
            await page.click('button', ['Exportar reunião', 'Export meeting']);
            await page.waitFor(() => /Reunião exportada|Meeting exported/.test(document.body.textContent));
          },
        },
      ],
    },
    {
      name: 'meeting-transcript',
      // The transcription heard one word wrong; the user puts it right.
      program: withMeeting((d) => {
        d.segments[4].text = 'Eu posso mandar a planilia com as faixas de preço ainda hoje.';
        return d;
      }, () => ({ update_transcript: ({ id, segments }) => ({ id, segments }) })),
      ready: HOME,
      states: [
        {
          name: 'meeting-transcript',
          steps: async (page) => {
            await openMeeting(page);
            await page.click('button', ['Transcrição', 'Transcript']);
            await page.waitFor('[data-testid=transcript-row]');
          },
        },
        {
          name: 'meeting-transcript-search',
          steps: async (page) => {
            await type(page, 'input', ['Buscar na transcrição', 'Search transcript'], 'migracao');
            await page.waitFor('mark');
          },
        },
        {
          name: 'meeting-transcript-speaker',
          steps: async (page) => {
            await page.click('button', ['Limpar busca', 'Clear search']);
            await page.click('[role=group] button', SPEAKERS[0]);
          },
        },
        {
          name: 'meeting-speaker-picker',
          steps: async (page) => {
            await page.click('[role=group] button', ['Todos', 'All']);
            await page.click('button', [`Quem falou neste trecho: ${SPEAKERS[0]}`, `Who spoke in this segment: ${SPEAKERS[0]}`]);
            await page.waitFor('[role=listbox]');
          },
        },
        {
          name: 'meeting-transcript-edited',
          steps: async (page) => {
            await page.keys(KEY.escape);
            await page.waitGone('[role=listbox]');
            await page.replaceText('textarea', [`Trecho de ${SPEAKERS[2]} em 01:10`, `Segment by ${SPEAKERS[2]} at 01:10`],
              'Eu posso mandar a planilha com as faixas de preço ainda hoje, e o histórico de chamados dos últimos doze meses.');
          },
        },
        {
          name: 'meeting-learn-corrections',
          steps: async (page) => {
            await page.replaceText('textarea', [`Trecho de ${SPEAKERS[2]} em 01:10`, `Segment by ${SPEAKERS[2]} at 01:10`],
              'Eu posso mandar a planilha com as faixas de preço ainda hoje.');
            await page.click('button', ['Salvar alterações', 'Save changes']);
            await page.waitFor(DIALOG);
          },
        },
      ],
    },
    { name: 'meeting-failed', program: () => libraryProgram(), ready: HOME, steps: (page) => openMeeting(page, FAILED_TITLE) },
    {
      name: 'meeting-processing',
      program: withMeeting((d) => ({ ...d, state: 'processing', progress: 'Transcrevendo (pode levar alguns minutos)…', summary: null, segments: [] })),
      ready: HOME,
      steps: async (page) => {
        await openMeeting(page);
        await page.click('button', ['Transcrição', 'Transcript']);
      },
    },
    {
      name: 'meeting-queued',
      program: withMeeting((d) => ({ ...d, state: 'processing', progress: 'Na fila para transcrição (retomada)…', summary: null, segments: [] })),
      ready: HOME,
      steps: async (page) => {
        await openMeeting(page);
        await page.waitFor('[data-testid=queue-card]');
      },
    },
    {
      name: 'meeting-without-note',
      program: withMeeting((d) => ({ ...d, summary: null }), () => ({
        summarize_session: failsOnce('O servidor do orlavine demorou demais para responder (tempo esgotado após 600 s)', () => HELD),
      })),
      ready: HOME,
      states: [
        { name: 'meeting-without-note', steps: (page) => openMeeting(page) },
        {
          name: 'meeting-note-failed',
          steps: async (page) => {
            await page.click('button', ['Gerar resumo', 'Generate summary']);
            await page.waitFor('[data-testid=error-card]');
          },
        },
        {
          name: 'meeting-writing-note',
          steps: async (page) => {
            await page.click('[data-testid=error-card] button', ['Tentar de novo', 'Try again']);
            await page.waitFor('[data-testid=progress-card]');
          },
        },
      ],
    },
    {
      name: 'meeting-not-found',
      program: () => libraryProgram({ get_session: fails('Sessão não encontrada') }),
      ready: HOME,
      steps: async (page) => {
        await page.click('button', LONG_TITLE);
        await page.waitFor(() => /Sessão não encontrada/.test(document.querySelector('main')?.textContent ?? ''));
      },
    },
  ],

  settings: [
    {
      name: 'settings',
      program: () => libraryProgram({ prune_recordings: () => ({ files: 12, bytes: 314_572_800 }) }),
      ready: HOME,
      states: [
        { name: 'settings', steps: (page) => openSettings(page) },
        { name: 'settings-appearance', steps: (page) => page.click('[data-section] button', ['Aparência', 'Appearance']) },
        { name: 'settings-audio', steps: (page) => page.click('[data-section] button', ['Áudio', 'Audio']) },
        {
          name: 'settings-microphone-list',
          steps: async (page) => {
            await page.click('button', ['Microfone', 'Microphone']);
            await page.waitFor('[role=listbox]');
          },
        },
        {
          name: 'settings-transcription',
          steps: async (page) => {
            await page.keys(KEY.escape);
            await page.waitGone('[role=listbox]');
            await page.click('[data-section] button', ['Transcrição', 'Transcription']);
          },
        },
        { name: 'settings-integrations', steps: (page) => page.click('[data-section] button', ['Integrações', 'Integrations']) },
        { name: 'settings-storage', steps: (page) => page.click('[data-section] button', ['Armazenamento', 'Storage']) },
        {
          name: 'settings-prune-armed',
          steps: async (page) => {
            await page.click('button', ['Mais de 1 semana', '1 week']);
            await page.waitFor('[data-armed]');
          },
        },
        {
          name: 'settings-pruned',
          steps: async (page) => {
            await page.click('[data-armed]');
            await page.waitFor(() => /liberados|freed/.test(document.querySelector('[data-testid=settings-page]')?.textContent ?? ''));
          },
        },
      ],
    },
    {
      name: 'settings-mcp-failed',
      program: () => libraryProgram({
        mcp_status: () => ({
          enabled: true, running: false, url: 'http://127.0.0.1:47823/mcp',
          error: 'não consegui abrir 127.0.0.1:47823: Address already in use (os error 98)',
          port_taken: 47823,
        }),
      }),
      ready: HOME,
      steps: (page) => openSettings(page, ['Integrações', 'Integrations']),
    },
  ],

  windows: [
    {
      name: 'widget',
      window: 'widget',
      sizes: [[164, 68]],
      program: () => ({
        status: () => ({ ...IDLE, state: 'recording', session: { id: 'r', title: 'r', state: 'recording', started_at: Date.now() / 1000 - 3754 } }),
      }),
      ready: '[data-testid=widget]',
    },
    {
      name: 'call-prompt',
      window: 'callprompt',
      sizes: [[368, 202]],
      // The prompt polls the status: what it answers next moves the prompt from card to card.
      program: () => {
        const status = { ...IDLE, call_active: true };
        return { status: () => status, set: (more) => Object.assign(status, more) };
      },
      ready: '[data-testid=call-prompt]',
      states: [
        { name: 'call-prompt' },
        {
          name: 'call-ended',
          steps: async (page) => {
            page.program.set({ state: 'recording', call_active: false, call_end_stop_in: 7 });
            await page.waitFor('[data-testid=auto-stop-line]');
          },
        },
        {
          name: 'silence',
          steps: async (page) => {
            page.program.set({ call_end_stop_in: null, silence_stop_in: 90 });
            await page.waitFor(() => /Nenhuma fala|No speech/.test(document.body.textContent));
          },
        },
      ],
    },
  ],
};
