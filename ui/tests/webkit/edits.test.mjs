// What the user types while another writer changes the same meeting, in WebKitGTK: the assistant's
// append to "My notes", another device's version pulled by the synchronisation, the assistant's
// speaker rename while a segment is being edited, both sides changing one segment, transcript
// edits waiting when the program quits, the assistant's rename of the meeting or of a folder while
// the user is renaming it, and a full disk until room is made and the program quits; segments added
// and removed above the one being typed in, a choice left open across a tab, a meeting and the
// page's end, the caret when another writer's text comes in while the user pauses, a folder deleted
// while it is renamed, and a quit whose saves fail. Nothing typed is lost, nothing the other writer
// wrote either, and nothing lands anywhere but where the user typed it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fakeProgram } from '../browser/fake-program.mjs';
import { KEY } from './webkit.mjs';
import { webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });
const STORAGE = { 'orlavine.language': 'pt', 'orlavine.theme': 'light' };
const ID = '20251212-100000-000';
const OTHER = '20251211-090000-000';
const NOTES = 'textarea[aria-label="Minhas notas"]';

/**
 * One meeting whose parts are saved as the program saves them: against the version the page read
 * (a stale base is refused with the part as it stands), and whole without a base.
 */
function meetingProgram({ notes = '', segments = [], folders = [] } = {}) {
  const program = fakeProgram({ sessions: [{ id: ID, title: 'Reunião de pauta', state: 'done', duration_seconds: 600 }], folders });
  program.notes[ID] = notes;
  program.segments = segments.map((s) => ({ ...s }));
  program.unsaved = [];
  program.full = false;
  // The drafts as the program keeps them beside the library: they outlive the page.
  program.drafts = {};
  program.holdReads = null;
  program.heldReads = 0;
  const detailOf = (id) => ({
    ...program.sessions.find((s) => s.id === id), segments: structuredClone(program.segments), audio_channels: [],
    participants: ['Ana', 'Bia'], private_notes: program.notes[id] ?? '', summary: null, note_markdown: null, transcript: null,
  });
  Object.assign(program.override, {
    // Read as the meeting stands when asked; a read the test holds answers that only once let go.
    get_session: async ({ id }) => {
      const detail = detailOf(id);
      if (program.holdReads) {
        program.heldReads += 1;
        await program.holdReads;
      }
      return detail;
    },
    update_private_notes: ({ id, notes: text, base }) => {
      if (program.full) throw 'No space left on device (os error 28)';
      if (base !== undefined && base !== (program.notes[id] ?? '')) return { conflict: true, notes: program.notes[id] ?? '' };
      program.notes[id] = text;
      return null;
    },
    update_transcript: ({ id, segments: next, base }) => {
      if (program.full) throw 'No space left on device (os error 28)';
      if (base !== undefined && JSON.stringify(base) !== JSON.stringify(program.segments)) {
        return { conflict: true, detail: detailOf(id) };
      }
      program.segments = structuredClone(next);
      return detailOf(id);
    },
    update_title: ({ id, title, base }) => {
      const session = program.sessions.find((s) => s.id === id);
      if (base !== undefined && base !== session.title) return { conflict: true, record: { ...session } };
      session.title = title;
      return { ...session };
    },
    rename_folder: ({ id, title, base }) => {
      const folder = program.folders.find((f) => f.id === id);
      if (base !== undefined && base !== folder.title) return { conflict: true, folder: { ...folder } };
      folder.title = title.trim();
      return { ...folder };
    },
    // Refused as the program refuses them, the windows then told to read the folders again.
    delete_folder: async ({ id, base }, context) => {
      const folder = program.folders.find((f) => f.id === id);
      if (base !== undefined && base !== folder.title) return folderConflict(folder, context);
      return program.plain('delete_folder', { id }, context);
    },
    add_session_to_folder: async ({ folderId, sessionId, base }, context) => {
      const folder = program.folders.find((f) => f.id === folderId);
      if (base !== undefined && base !== folder.session_ids.includes(sessionId)) return folderConflict(folder, context);
      if (folder.session_ids.includes(sessionId)) return null;
      return program.plain('add_session_to_folder', { folderId, sessionId }, context);
    },
    set_unsaved_edits: ({ unsaved }) => {
      program.unsaved.push(unsaved);
      return null;
    },
    get_drafts: () => ({ ...program.drafts }),
    save_draft: ({ key, text }) => {
      if (text === null) delete program.drafts[key];
      else program.drafts[key] = text;
      return null;
    },
  });
  return program;
}

async function folderConflict(folder, { page }) {
  await page.evaluate(() => window.__fakeDeliver?.('folders:update', null));
  return { conflict: true, folder: structuredClone(folder) };
}

/** The assistant's append as the program makes it: on the notes as they stand, trimmed, a blank line between. */
function assistantAppends(program, text) {
  const current = (program.notes[ID] ?? '').trim();
  program.notes[ID] = current === '' ? text : `${current}\n\n${text}`;
}

/** Two segments of the system audio whose speaker no one named yet. */
const TWO_SEGMENTS = [
  { start: 1, end: 2, speaker: 'Outros', channel: 'outros', text: 'bom dia' },
  { start: 3, end: 5, speaker: 'Outros', channel: 'outros', text: 'tudo certo' },
];

const deliver = (event, payload) => env.webkit.run((e, p) => window.__fakeDeliver(e, p), event, payload);

async function until(what, test) {
  let last;
  for (const end = Date.now() + 60_000; Date.now() < end;) {
    last = await test();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`never: ${what}`);
}

/** How many commands the page sends while `act` runs (it runs in the page). */
const sendsDuring = (act) => env.webkit.run((body) => {
  const before = window.__fakeSent;
  (0, eval)(`(${body})`)();
  return window.__fakeSent - before;
}, String(act));
const shown = (css) => env.webkit.run((selector) => document.querySelector(selector) !== null, css);
const fieldValue = (css) => env.webkit.run((selector) => document.querySelector(selector)?.value ?? null, css);
/** Until the page has had the answer to everything it asked. */
const settled = () => until('the page settled', () => env.webkit.run(() => window.__fakeSent === window.__fakeReceived));
const pageText = () => env.webkit.run(() => document.body.textContent);
const statusText = () => env.webkit.run(() => document.querySelector('[data-testid=session-page] [role=status]')?.textContent ?? '');

async function openMeeting(program) {
  env.server.use(program);
  await env.webkit.goto(windowUrl(env.server.origin, { storage: STORAGE }));
  await until('the meeting in the list', () => shown(`button[data-session-id="${ID}"]`));
  await env.webkit.click(`button[data-session-id="${ID}"]`);
  await until('the meeting page', () => shown('[data-testid=session-page]'));
}

async function openNotes(program) {
  await openMeeting(program);
  await env.webkit.run(() => [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === 'Minhas notas').click());
  await until('the notes field', () => shown(NOTES));
  await env.webkit.click(NOTES);
  await env.webkit.keys(KEY.end);
}

async function openTranscript(program) {
  await openMeeting(program);
  await env.webkit.run(() => [...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent.includes('Transcrição')).click());
  await until('the segments', () => shown('[data-testid=transcript-row] textarea'));
}

/** Into the field of a segment, once the list has drawn its row. */
async function editSegment(field) {
  await until(`the field ${field}`, () => shown(field));
  await env.webkit.click(field);
}

/** The other versions shown beside the segments, in the rows' order. */
const conflictTexts = () => env.webkit.run(() => [...document.querySelectorAll('[data-segment-other]')].map((e) => e.textContent));
const chooseIn = (panel, label) => env.webkit.run((i, text) => {
  [...document.querySelectorAll('[data-segment-conflict]')[i].querySelectorAll('button')].find((b) => b.textContent === text).click();
}, panel, label);
const saveButton = (act) => env.webkit.run((what) => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Salvar alterações');
  if (what === 'click') button.click();
  return button.disabled;
}, act);

/** The segment field that has the keyboard, as its label names it, with its text and caret. */
const focusedField = () => env.webkit.run(() => {
  const el = document.activeElement;
  return el?.tagName === 'TEXTAREA' ? { label: el.getAttribute('aria-label'), value: el.value, caret: el.selectionStart } : null;
});
const THREE_SEGMENTS = [
  { start: 1, end: 2, speaker: 'Outros', channel: 'outros', text: 'bom dia' },
  { start: 3, end: 5, speaker: 'Outros', channel: 'outros', text: 'tudo certo' },
  { start: 6, end: 8, speaker: 'Outros', channel: 'outros', text: 'até logo' },
];
const tabTo = (name) => env.webkit.run((n) => [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === n).click(), name);

describe('edits that meet in WebKitGTK', { timeout: 600_000 }, () => {
  it("keeps the user's typing and the assistant's append to My notes, in order", async () => {
    const program = meetingProgram({ notes: 'Agenda' });
    await openNotes(program);
    await env.webkit.keys(...' minha');
    // The assistant appends while the user types: its text is in the file before the page's save.
    assistantAppends(program, 'Decisão: adiar.');
    await env.webkit.keys(...' nota');
    await deliver('session:changed', ID);
    await env.webkit.keys(KEY.tab);
    const both = 'Agenda minha nota\n\nDecisão: adiar.';
    await until('both texts stored', () => program.notes[ID] === both);
    assert.equal(await fieldValue(NOTES), both);
    await until('saved', async () => (await statusText()) === 'Salvo');
    assert.equal(program.notes[ID], both);
  });

  it('keeps the saved notes shown when a read taken before the save answers after it', async () => {
    const program = meetingProgram({ notes: 'Agenda' });
    await openNotes(program);
    await env.webkit.keys(...' minha');
    // The assistant touched the meeting: the page reads it, and the program takes the read before
    // the save that follows, answering it only after the save is stored.
    let letGo;
    program.holdReads = new Promise((resolve) => { letGo = resolve; });
    await deliver('session:changed', ID);
    // Every read the page sent (the list reads the meeting too) is taken and held.
    await until('the reads taken', async () => program.heldReads > 0
      && await env.webkit.run(() => window.__fakeSent - window.__fakeReceived) === program.heldReads);
    await env.webkit.keys(KEY.tab);
    await until('the notes stored', () => program.notes[ID] === 'Agenda minha');
    program.holdReads = null;
    letGo();
    await settled();
    assert.equal(await fieldValue(NOTES), 'Agenda minha');
    assert.equal(program.notes[ID], 'Agenda minha');
  });

  it('keeps the newer version shown when a read taken earlier answers after a later one', async () => {
    const program = meetingProgram({ notes: 'Agenda' });
    await openMeeting(program);
    await env.webkit.run(() => [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === 'Minhas notas').click());
    await until('the notes field', () => shown(NOTES));
    // Another device's version is pulled: the page reads the meeting, and the program answers that
    // read only after a later one.
    program.notes[ID] = 'Versão um';
    let letGo;
    program.holdReads = new Promise((resolve) => { letGo = resolve; });
    await deliver('session:changed', ID);
    await until('the first read taken', async () => program.heldReads > 0
      && await env.webkit.run(() => window.__fakeSent - window.__fakeReceived) === program.heldReads);
    // A newer version is pulled, read and shown meanwhile.
    program.holdReads = null;
    program.notes[ID] = 'Versão dois';
    await deliver('session:changed', ID);
    await until('the newer version shown', async () => (await fieldValue(NOTES)) === 'Versão dois');
    letGo();
    await settled();
    assert.equal(await fieldValue(NOTES), 'Versão dois');
  });

  it("shows a pulled version that cannot be joined beside the user's typing, and keeps both when asked", async () => {
    const program = meetingProgram({ notes: 'Pauta de hoje' });
    await openNotes(program);
    // Another device changed the same line; the synchronisation pulled it while the user types.
    program.notes[ID] = 'Pauta de amanhã';
    await env.webkit.keys(...' e eu');
    await deliver('session:changed', ID);
    await until('both versions shown', () => shown('[data-notes-conflict]'));
    assert.equal(await env.webkit.run(() => document.querySelector('[data-notes-other]').textContent), 'Pauta de amanhã');
    assert.equal(await fieldValue(NOTES), 'Pauta de hoje e eu');
    // Nothing is written over the pulled version while the user has not chosen.
    assert.equal(program.notes[ID], 'Pauta de amanhã');
    await env.webkit.run(() => [...document.querySelectorAll('[data-notes-conflict] button')].find((b) => b.textContent === 'Manter as duas').click());
    const both = 'Pauta de hoje e eu\n\nPauta de amanhã';
    await until('both stored', () => program.notes[ID] === both);
    assert.equal(await fieldValue(NOTES), both);
    assert.equal(await shown('[data-notes-conflict]'), false);
  });

  it("keeps the segment being edited when the assistant renames its speaker, and saves both", async () => {
    const program = meetingProgram({ segments: TWO_SEGMENTS });
    await openMeeting(program);
    await env.webkit.run(() => [...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent.includes('Transcrição')).click());
    const field = 'textarea[aria-label="Trecho de Outros em 00:03"]';
    await until('the segment field', () => shown(field));
    await env.webkit.click(field);
    await env.webkit.keys(KEY.end, ...' por aqui');
    // The assistant renames the speaker: the page hears of it and reads the meeting again.
    program.segments = program.segments.map((s) => ({ ...s, speaker: 'Ana' }));
    await deliver('session:changed', ID);
    const renamed = 'textarea[aria-label="Trecho de Ana em 00:03"]';
    await until('the new name on the row', () => shown(renamed));
    assert.equal(await fieldValue(renamed), 'tudo certo por aqui');
    assert.equal(await env.webkit.run((css) => document.activeElement === document.querySelector(css), renamed), true);
    await env.webkit.keys(...'!');
    await env.webkit.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Salvar alterações').click());
    await until('the edit saved with the new name', () => program.segments[1].text === 'tudo certo por aqui!');
    assert.deepEqual(program.segments.map((s) => s.speaker), ['Ana', 'Ana']);
  });

  it("shows both versions of a segment the user and another writer both changed, and saves what the user chose", async () => {
    const program = meetingProgram({ segments: TWO_SEGMENTS });
    await openTranscript(program);
    // The user names who spoke first and types into the second segment.
    await env.webkit.run(() => document.querySelector('[data-testid=transcript-row] button[aria-haspopup]').click());
    await until('the speaker list', () => shown('[role=listbox]'));
    await env.webkit.run(() => [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes('Bia')).click());
    const field = 'textarea[aria-label="Trecho de Outros em 00:03"]';
    await until('the speaker named', () => shown('button[aria-label="Quem falou neste trecho: Bia"]'));
    await editSegment(field);
    await env.webkit.keys(KEY.end, ...' por aqui');
    // Another device's version, pulled meanwhile, named the speaker otherwise and changed that text.
    program.segments = [
      { start: 1, end: 2, speaker: 'Ana', channel: 'outros', text: 'bom dia' },
      { start: 3, end: 5, speaker: 'Ana', channel: 'outros', text: 'tudo certo, obrigado' },
    ];
    const pulled = structuredClone(program.segments);
    await deliver('session:changed', ID);
    await until('both versions of each shown', async () => (await conflictTexts()).length === 2);
    assert.deepEqual(await conflictTexts(), ['Ana', 'tudo certo, obrigado']);
    const renamed = 'textarea[aria-label="Trecho de Ana em 00:03"]';
    assert.equal(await fieldValue(renamed), 'tudo certo por aqui');
    // Nothing is written over the other version until the user has chosen.
    assert.equal(await saveButton('disabled'), true);
    assert.deepEqual(program.segments, pulled);
    await chooseIn(0, 'Ficar com a minha');
    await chooseIn(0, 'Manter as duas');
    await until('no choice left', async () => (await conflictTexts()).length === 0);
    assert.equal(await fieldValue(renamed), 'tudo certo por aqui tudo certo, obrigado');
    await saveButton('click');
    await until('the choices saved', () => program.segments[1].text === 'tudo certo por aqui tudo certo, obrigado');
    assert.deepEqual(program.segments.map((s) => s.speaker), ['Bia', 'Ana']);
  });

  it('saves the transcript edits when the program quits, without the corrections dialog, onto a change it had not heard of', async () => {
    const program = meetingProgram({ segments: [{ start: 3, end: 5, speaker: 'Outros', channel: 'outros', text: 'vamos usar o kubernets' }] });
    await openTranscript(program);
    await editSegment('textarea[aria-label="Trecho de Outros em 00:03"]');
    await env.webkit.keys(KEY.end, ...Array(9).fill(KEY.backspace), ...'Kubernetes');
    await until('the program told an edit waits', () => program.unsaved.at(-1) === true);
    // The assistant renamed the speaker; the page has not heard of it when the program quits.
    program.segments[0].speaker = 'Ana';
    assert.equal(await sendsDuring(() => window.__fakeDeliver('app:save-edits', null)), 1);
    await until('the edit stored', () => program.segments[0].text === 'vamos usar o Kubernetes');
    assert.equal(program.segments[0].speaker, 'Ana');
    await until('the program told nothing waits', () => program.unsaved.at(-1) === false);
    assert.equal(await shown('[role=dialog]'), false);
  });

  // The panel closed by its button, or gone with the meeting when another one is opened: the
  // edit waiting in it is stored, not dropped.
  for (const [how, leave] of [
    ['closed', async () => {
      await env.webkit.click('button[aria-label="Fechar transcrição"]');
      await until('the panel closed', async () => !(await shown('[data-testid=transcript-panel]')));
    }],
    ['left for another meeting', async () => {
      await env.webkit.click(`button[data-session-id="${OTHER}"]`);
      await until('the other meeting', () => shown('textarea[aria-label="Título da reunião"]')
        .then(() => fieldValue('textarea[aria-label="Título da reunião"]')).then((v) => v === 'Outra reunião'));
    }],
  ]) {
    it(`stores the transcript edit waiting in the panel when it is ${how}`, async () => {
      const program = meetingProgram({ segments: TWO_SEGMENTS });
      program.sessions.push({ id: OTHER, title: 'Outra reunião', state: 'done', duration_seconds: 60 });
      await openTranscript(program);
      await editSegment('textarea[aria-label="Trecho de Outros em 00:03"]');
      await env.webkit.keys(KEY.end, ...' por aqui');
      await until('the program told an edit waits', () => program.unsaved.at(-1) === true);
      await leave();
      await until('the edit stored', () => program.segments[1].text === 'tudo certo por aqui');
      await until('the program told nothing waits', () => program.unsaved.at(-1) === false);
      assert.equal(await shown('[role=dialog]'), false);
    });
  }

  it('keeps the panel open with the edit when its save on closing fails, and closes once stored', async () => {
    const program = meetingProgram({ segments: TWO_SEGMENTS });
    await openTranscript(program);
    const field = 'textarea[aria-label="Trecho de Outros em 00:03"]';
    await editSegment(field);
    await env.webkit.keys(KEY.end, ...' por aqui');
    program.full = true;
    await env.webkit.click('button[aria-label="Fechar transcrição"]');
    await until('the failure shown', async () => (await pageText()).includes('Não consegui salvar: O disco está cheio.'));
    assert.equal(await shown('[data-testid=transcript-panel]'), true);
    assert.equal(await fieldValue(field), 'tudo certo por aqui');
    assert.equal(program.segments[1].text, 'tudo certo');
    assert.equal(program.unsaved.at(-1), true);
    program.full = false;
    await env.webkit.click('button[aria-label="Fechar transcrição"]');
    await until('the panel closed', async () => !(await shown('[data-testid=transcript-panel]')));
    assert.equal(program.segments[1].text, 'tudo certo por aqui');
    await until('the program told nothing waits', () => program.unsaved.at(-1) === false);
  });

  it('keeps both texts of a segment whose choice the user had not made when the program quits', async () => {
    const program = meetingProgram({ segments: TWO_SEGMENTS });
    await openTranscript(program);
    await editSegment('textarea[aria-label="Trecho de Outros em 00:03"]');
    await env.webkit.keys(KEY.end, ...' por aqui');
    program.segments[1].text = 'tudo certo, obrigado';
    await deliver('session:changed', ID);
    await until('both versions shown', async () => (await conflictTexts()).length === 1);
    await deliver('app:save-edits', null);
    await until('both texts stored', () => program.segments[1].text === 'tudo certo por aqui tudo certo, obrigado');
    await until('the program told nothing waits', () => program.unsaved.at(-1) === false);
  });

  it("keeps the title the user is typing and the assistant's rename of the meeting, and saves the user's once both are shown", async () => {
    const program = meetingProgram();
    await openMeeting(program);
    const TITLE = 'textarea[aria-label="Título da reunião"]';
    await env.webkit.click(TITLE);
    await env.webkit.keys(KEY.end, ...' de março');
    // The assistant renames the meeting; the page hears of it and reads the meeting again while the
    // user is still in the field.
    program.sessions[0].title = 'Pauta com a Ana';
    const asked = await env.webkit.run(() => window.__fakeSent);
    await deliver('session:changed', ID);
    await until('the meeting read again', () => env.webkit.run((n) => window.__fakeSent > n, asked));
    await settled();
    await env.webkit.keys(...'!', KEY.tab);
    await until('the other title shown', async () => (await pageText()).includes('O título mudou em outro lugar para “Pauta com a Ana”'));
    assert.equal(program.sessions[0].title, 'Pauta com a Ana');
    assert.equal(await fieldValue(TITLE), 'Reunião de pauta de março!');
    // Both seen, the user goes back to the field (the notice covers part of it) and leaves it
    // again: the user's title is saved.
    await env.webkit.run((css) => document.querySelector(css).focus(), TITLE);
    await env.webkit.keys(KEY.tab);
    await until("the user's title stored", () => program.sessions[0].title === 'Reunião de pauta de março!');
  });

  it("keeps the folder name the user is typing and the assistant's rename of the folder, and saves the user's once shown", async () => {
    const program = meetingProgram({ folders: [{ id: 'f1', title: 'Projeto', session_ids: [ID] }] });
    await openMeeting(program);
    await env.webkit.doubleClick('[data-folder-nav] button[title^="Projeto"]');
    const FIELD = '[data-folder-nav] input[aria-label="Nome da pasta"]';
    await until('the rename field', () => shown(FIELD));
    await env.webkit.keys(KEY.end, ...' 2026');
    // The assistant renames the folder; the windows hear of it and read the folders again.
    program.folders[0].title = 'Clientes';
    await deliver('folders:update', null);
    await settled();
    await env.webkit.keys(KEY.enter);
    await until('the other name shown', async () => (await pageText()).includes('A pasta foi renomeada em outro lugar para “Clientes”'));
    assert.equal(program.folders[0].title, 'Clientes');
    assert.equal(await fieldValue(FIELD), 'Projeto 2026');
    await env.webkit.click(FIELD);
    await env.webkit.keys(KEY.enter);
    await until("the user's name stored", () => program.folders[0].title === 'Projeto 2026');
  });

  it('keeps a folder the assistant renamed while the user confirmed its deletion, and shows a move over a folder changed meanwhile', async () => {
    const program = meetingProgram({ folders: [{ id: 'f1', title: 'Projeto', session_ids: [] }] });
    await openMeeting(program);
    const press = (css, text) => env.webkit.run((selector, label) =>
      [...document.querySelectorAll(selector)].find((b) => label === null || b.textContent.trim() === label).click(), css, text);
    await press('button[aria-label="Excluir pasta Projeto"]', null);
    await until('the confirmation', () => shown('[role=alertdialog]'));
    // The assistant renames the folder while the dialog asks about "Projeto".
    program.folders[0].title = 'Clientes';
    await deliver('folders:update', null);
    await settled();
    await press('[role=alertdialog] button', 'Excluir');
    await until('the refusal shown', async () => (await pageText()).includes('A pasta mudou em outro lugar (agora “Clientes”) e não foi excluída.'));
    assert.deepEqual(program.folders.map((f) => f.title), ['Clientes']);

    // The meeting's folder menu shows it out of "Clientes"; the assistant files it there meanwhile.
    await press('button[aria-label="Adicionar à pasta"]', null);
    const ITEM = '[role=menu] [role=menuitemcheckbox][title="Clientes"]';
    await until('the folder menu', () => shown(ITEM));
    program.folders[0].session_ids.push(ID);
    await press(ITEM, null);
    await until('the change told', async () => (await pageText()).includes('A pasta “Clientes” mudou em outro lugar; ela aparece como está agora.'));
    await until('the menu showing the folder as it stands', () =>
      env.webkit.run((css) => document.querySelector(css)?.getAttribute('aria-checked') === 'true', ITEM));
    assert.deepEqual(program.folders[0].session_ids, [ID]);
  });

  it('keeps notes typed on a full disk, saves them once there is room, and tells the program until then', async () => {
    const program = meetingProgram({ notes: '' });
    await openNotes(program);
    program.full = true;
    await env.webkit.keys(...'lembrar do contrato');
    await until('the failure shown', async () => (await statusText()) === 'Não foi possível salvar');
    // Leaving the field tries again at once, and fails again while the disk is full.
    assert.equal(await sendsDuring(() => document.activeElement.blur()), 1);
    await until('the failure shown again', async () => (await statusText()) === 'Não foi possível salvar');
    assert.equal(program.notes[ID], '');
    assert.equal(program.unsaved.at(-1), true);
    // Room is made, and the program, quitting, asks the page to save what waits: it does at once.
    program.full = false;
    assert.equal(await sendsDuring(() => window.__fakeDeliver('app:save-edits', null)), 1);
    await until('the notes stored', () => program.notes[ID] === 'lembrar do contrato');
    await until('saved shown', async () => (await statusText()) === 'Salvo');
    await until('the program told nothing waits', () => program.unsaved.at(-1) === false);
  });

  // Another writer (an outside editor, a pulled re-transcription) removes or adds a segment above the
  // one the user is typing in: the field keeps its segment, its text and its caret, and the rest of
  // the typing goes there and nowhere else.
  for (const [how, change] of [
    ['removed', (segments) => segments.slice(1)],
    ['added', (segments) => [{ start: 0, end: 1, speaker: 'Outros', channel: 'outros', text: 'antes' }, ...segments]],
  ]) {
    it(`keeps typing in its segment, caret and all, when a segment above it is ${how}`, async () => {
      const program = meetingProgram({ segments: THREE_SEGMENTS });
      await openTranscript(program);
      const FIELD = 'textarea[aria-label="Trecho de Outros em 00:06"]';
      await editSegment(FIELD);
      // The caret after "até", in the middle of the text.
      await env.webkit.keys(KEY.home, KEY.right, KEY.right, KEY.right, ...' mais');
      program.segments = change(program.segments);
      const changed = structuredClone(program.segments);
      await deliver('session:changed', ID);
      await until('the new list shown', async () => (await env.webkit.run(() =>
        document.querySelectorAll('[data-testid=transcript-row]').length)) === changed.length);
      await env.webkit.keys(...' breve');
      assert.deepEqual(await focusedField(), { label: 'Trecho de Outros em 00:06', value: 'até mais breve logo', caret: 14 });
      await saveButton('click');
      await until('the edit stored', () => program.segments.some((s) => s.text === 'até mais breve logo'));
      // Every other segment as the other writer left it.
      assert.deepEqual(program.segments.map((s) => s.text), changed.map((s) => (s.start === 6 ? 'até mais breve logo' : s.text)));
    });
  }

  it("keeps My notes' open choice and the text typed around it across a tab, a meeting and the page's end", async () => {
    const program = meetingProgram({ notes: 'Pauta de hoje' });
    program.sessions.push({ id: OTHER, title: 'Outra reunião', state: 'done', duration_seconds: 60 });
    await openNotes(program);
    await env.webkit.keys(...' e eu');
    program.notes[ID] = 'Pauta de amanhã';
    await deliver('notes:changed', ID);
    await until('both versions shown', () => shown('[data-notes-conflict]'));
    // Nothing is being saved while the choice waits: the status says what is asked.
    assert.equal(await statusText(), 'Escolha qual texto manter');
    await env.webkit.keys(...' mais');
    const other = () => env.webkit.run(() => document.querySelector('[data-notes-other]')?.textContent ?? null);

    await tabTo('Resumo');
    // The other writer changes the notes again while the tab is away.
    program.notes[ID] = 'Pauta de depois';
    await deliver('notes:changed', ID);
    await settled();
    await tabTo('Minhas notas');
    await until('the notes field', () => shown(NOTES));
    assert.equal(await fieldValue(NOTES), 'Pauta de hoje e eu mais');
    assert.equal(await other(), 'Pauta de depois');

    await env.webkit.click(`button[data-session-id="${OTHER}"]`);
    await until('the other meeting', async () => (await fieldValue('textarea[aria-label="Título da reunião"]')) === 'Outra reunião');
    await env.webkit.click(`button[data-session-id="${ID}"]`);
    await until('the meeting again', async () => (await fieldValue('textarea[aria-label="Título da reunião"]')) === 'Reunião de pauta');
    await tabTo('Minhas notas');
    await until('the choice again', () => shown('[data-notes-conflict]'));
    assert.equal(await fieldValue(NOTES), 'Pauta de hoje e eu mais');
    assert.equal(await other(), 'Pauta de depois');
    assert.equal(program.notes[ID], 'Pauta de depois');

    // The page ends (a crash, a kill): the program's drafts bring the meeting back with its notes
    // tab, the typed text and the choice.
    await env.webkit.goto(windowUrl(env.server.origin, { storage: STORAGE }));
    await until('the meeting in the list', () => shown(`button[data-session-id="${ID}"]`));
    await env.webkit.click(`button[data-session-id="${ID}"]`);
    await until('the choice after the end', () => shown('[data-notes-conflict]'));
    assert.equal(await fieldValue(NOTES), 'Pauta de hoje e eu mais');
    assert.equal(await other(), 'Pauta de depois');
    await env.webkit.run(() => [...document.querySelectorAll('[data-notes-conflict] button')].find((b) => b.textContent === 'Manter as duas').click());
    await until('both stored', () => program.notes[ID] === 'Pauta de hoje e eu mais\n\nPauta de depois');
    await until('no draft left', () => program.drafts[`notes/${ID}`] === undefined);
  });

  it("keeps the caret where the user paused when the assistant's line comes in, and the typing goes on there", async () => {
    const program = meetingProgram({ notes: '' });
    await openNotes(program);
    await env.webkit.keys(...'O cliente pediu ');
    await until('saved', () => program.notes[ID] === 'O cliente pediu ');
    await until('saved shown', async () => (await statusText()) === 'Salvo');
    assistantAppends(program, 'NOTA DO ASSISTENTE');
    await deliver('session:changed', ID);
    await until('the line shown', async () => (await fieldValue(NOTES)).includes('NOTA DO ASSISTENTE'));
    await env.webkit.keys(...'um prazo maior');
    await env.webkit.keys(KEY.tab);
    await until('stored in order', () => program.notes[ID] === 'O cliente pediu um prazo maior\n\nNOTA DO ASSISTENTE');
  });

  it('keeps the name typed for a folder deleted elsewhere meanwhile, says so, and makes it a folder on Enter', async () => {
    const program = meetingProgram({ folders: [{ id: 'f1', title: 'Projeto', session_ids: [] }, { id: 'f2', title: 'Outra', session_ids: [] }] });
    await openMeeting(program);
    await env.webkit.doubleClick('[data-folder-nav] button[title^="Projeto"]');
    const FIELD = '[data-folder-nav] input[aria-label="Nome da pasta"]';
    await until('the rename field', () => shown(FIELD));
    await env.webkit.keys(KEY.end, ...' 20');
    program.folders = program.folders.filter((f) => f.id !== 'f1');
    await deliver('folders:update', null);
    await until('said', async () => (await pageText()).includes('A pasta “Projeto” foi excluída em outro lugar enquanto você a renomeava.'));
    await env.webkit.keys(...'26');
    assert.equal(await env.webkit.run(() => document.activeElement?.value), 'Projeto 2026');
    await env.webkit.keys(KEY.enter);
    await until('made a folder', () => program.folders.some((f) => f.title === 'Projeto 2026'));
  });

  it('says in the window, and brings it forward, when the saves the program asks for at its end fail on a full disk', async () => {
    const program = meetingProgram({ notes: '' });
    await openNotes(program);
    program.full = true;
    await env.webkit.keys(...'lembrar');
    await until('the program told an edit waits', () => program.unsaved.at(-1) === true);
    await env.webkit.run(() => {
      window.__shown = 0;
      const win = window.__ORLAVINE__.window;
      const show = win.show;
      win.show = (...args) => {
        window.__shown += 1;
        return show(...args);
      };
    });
    await deliver('app:save-edits', null);
    await until('said', async () => (await pageText()).includes(
      'O orlavine está fechando e não conseguiu salvar o que você digitou: O disco está cheio. Libere espaço e tente de novo. '
      + 'O texto ficou guardado e volta quando você abrir o orlavine de novo.'));
    assert.equal(await env.webkit.run(() => window.__shown), 1);
    assert.equal(JSON.parse(program.drafts[`notes/${ID}`]).mine, 'lembrar');
  });

  // An outside removal of the meeting's files while the user types: the page goes, the typing is
  // kept and said so, and it is saved once the meeting is back (the synchronisation brings it back
  // from the service as it last went there).
  it('keeps what is typed in a meeting whose files are removed from outside, says so, and saves it when the meeting comes back', async () => {
    const program = meetingProgram({ notes: '' });
    const meeting = { ...program.sessions[0] };
    const present = () => program.sessions.some((s) => s.id === ID);
    program.override.get_session = ((read) => async (args) => {
      if (!present()) throw `Sessão '${ID}' não encontrada.`;
      return read(args);
    })(program.override.get_session);
    program.override.update_private_notes = ((save) => (args) => {
      if (!present()) throw `Sessão '${ID}' não encontrada.`;
      return save(args);
    })(program.override.update_private_notes);
    env.server.use(program);
    await env.webkit.goto(windowUrl(env.server.origin, { storage: STORAGE, clock: Date.now() }));
    await until('the meeting in the list', () => shown(`button[data-session-id="${ID}"]`));
    await env.webkit.click(`button[data-session-id="${ID}"]`);
    await until('the meeting page', () => shown('[data-testid=session-page]'));
    await tabTo('Minhas notas');
    await until('the notes field', () => shown(NOTES));
    await env.webkit.click(NOTES);
    await env.webkit.keys(...'metade');
    await env.webkit.run(() => window.__clock.runFor(800));
    await until('half saved', () => program.notes[ID] === 'metade');
    await env.webkit.keys(...' e o resto');
    program.sessions = [];
    await deliver('session:changed', ID);
    await until('said', async () => (await pageText()).includes(
      'A reunião “Reunião de pauta” foi removida fora do orlavine. O que você digitava nela ficou guardado e volta se ela voltar.'));
    assert.equal(JSON.parse(program.drafts[`notes/${ID}`]).mine, 'metade e o resto');
    assert.equal(program.notes[ID], 'metade');
    program.sessions = [meeting];
    await deliver('session:changed', ID);
    await until('back in the list', () => shown(`button[data-session-id="${ID}"]`));
    await env.webkit.run(() => window.__clock.runFor(4000));
    await until('the whole text stored', () => program.notes[ID] === 'metade e o resto');
    await until('no draft left', () => program.drafts[`notes/${ID}`] === undefined);
  });

  it('says no recording was saved for a meeting whose recording is not on this computer', async () => {
    const program = meetingProgram();
    await openMeeting(program);
    await until('the cards', () => shown('[data-testid=progress-card]'));
    const steps = await env.webkit.run(() => document.querySelector('[data-testid=progress-card]').textContent);
    assert.ok(steps.includes('Transcrição pronta'), steps);
    assert.ok(!steps.includes('Gravação salva'), steps);
  });
});
