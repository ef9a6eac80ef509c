// The main window true to the program's library and in its own language, in WebKitGTK: meetings
// changed, copied in and removed behind the program's back reach the list as the program announces
// them (one meeting at a time, or a whole-list announcement after a burst); folder counts follow a
// pulled deletion and a deletion in the window, and an assistant's moves cost the window the members
// of the folders they changed only; what the program set aside is told in the window's
// language, later finds included; a transcription that failed for a full disk says so in the
// window's language, and nothing under it says the transcript is ready; a microphone that did not
// start shows so in the recording view; the audio system's and the HTTP library's English words
// reach neither window as they are.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fakeProgram } from '../browser/fake-program.mjs';
import { idAt } from './library.mjs';
import { untilInPage, webkitForFile, windowUrl } from './suite.mjs';

const env = webkitForFile({ before, after });

/** `count` meetings of today, one an hour back from 18:00, titled "Reunião 1" (the newest) on. */
function meetings(count) {
  const today = new Date();
  return Array.from({ length: count }, (_, i) => ({
    id: idAt(new Date(today.getFullYear(), today.getMonth(), today.getDate(), 18 - i, 0)),
    title: `Reunião ${i + 1}`,
    state: 'done',
    duration_seconds: 600,
  }));
}

async function open(program, language = 'pt') {
  env.server.use(program);
  await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': language, 'orlavine.theme': 'light' } }));
  await until(() => document.querySelector('[data-folder-nav]') !== null);
}

/** Waits in the page until `test` (run there) is true; fails after a generous limit. */
const until = (test, ...args) => untilInPage(env.webkit, test, ...args);

const titlesShown = () => [...document.querySelectorAll('button[data-session-id] > span:first-child')].map((s) => s.textContent);
/** Waits until the list shows exactly the titles of the program's meetings, in order. */
async function listIs(titles) {
  await until((want) => {
    const shown = [...document.querySelectorAll('button[data-session-id] > span:first-child')].map((s) => s.textContent);
    return JSON.stringify(shown) === JSON.stringify(want);
  }, titles);
}
const deliver = (event, payload) => env.webkit.run((e, p) => window.__fakeDeliver(e, p), event, payload);
/** The count a folder's item shows. */
const folderCountIs = (title, count) => until((t, n) => {
  const item = [...document.querySelectorAll('[data-folder-nav] li button')].find((b) => b.title.startsWith(`${t}\n`));
  return item?.querySelector('span.font-mono')?.textContent === String(n);
}, title, count);

describe('the window true to the library, in its language, in WebKitGTK', { timeout: 600_000 }, () => {
  it('shows meetings changed, copied in and removed behind the program\'s back, one by one and after a burst', async () => {
    const program = fakeProgram({ sessions: meetings(6) });
    await open(program);
    await listIs(program.sessions.map((s) => s.title));
    assert.equal((await env.webkit.run(titlesShown)).length, 6);

    // One retitled, one copied in (between two others), one removed: each announced by its id.
    const [first, second, third] = program.sessions;
    const copied = { id: idAt(new Date(Number(first.id.slice(0, 4)), Number(first.id.slice(4, 6)) - 1,
      Number(first.id.slice(6, 8)), 17, 30)), title: 'Copiada', state: 'done', duration_seconds: 60 };
    program.sessions = [{ ...first, title: 'Reunião 1, renomeada' }, copied, ...program.sessions.slice(1).filter((s) => s !== third)];
    for (const id of [first.id, copied.id, third.id]) await deliver('session:changed', id);
    await listIs(program.sessions.map((s) => s.title));

    // A burst the program announces as one: the whole list is read again.
    program.sessions = program.sessions.filter((s) => s !== second).map((s, i) => ({ ...s, title: `Lote ${i}` }));
    program.sessions.push({ id: '20200101-090000-000', title: 'Antiga copiada', state: 'done', duration_seconds: 60 });
    await deliver('session:changed', null);
    await listIs(program.sessions.map((s) => s.title));
  });

  it('counts a folder\'s meetings after a pulled deletion and after a deletion in the window', async () => {
    const sessions = meetings(5);
    const program = fakeProgram({ sessions, folders: [{ id: 'fld-1', title: 'Clientes', session_ids: sessions.slice(0, 3).map((s) => s.id) }] });
    await open(program);
    await folderCountIs('Clientes', 3);

    // A pull deletes a meeting of the folder: the program rewrites the folder list and announces both.
    const pulled = sessions[0].id;
    program.sessions = program.sessions.filter((s) => s.id !== pulled);
    program.folders[0].session_ids = program.folders[0].session_ids.filter((id) => id !== pulled);
    await deliver('session:changed', pulled);
    await deliver('folders:update', null);
    await folderCountIs('Clientes', 2);

    // Deleted in the window (the program takes it out of its folders too).
    const deleted = sessions[1].id;
    await env.webkit.click(`button[data-session-id="${deleted}"]`);
    await until(() => document.querySelector('[data-session-page] button[aria-label="Excluir reunião"]') !== null);
    await env.webkit.click('[data-session-page] button[aria-label="Excluir reunião"]');
    await until(() => document.querySelector('[data-confirm-action]') !== null);
    await env.webkit.click('[data-confirm-action]');
    await until((id) => document.querySelector(`button[data-session-id="${id}"]`) === null, deleted);
    await folderCountIs('Clientes', 1);
  });

  it('reads only the members of the folders an assistant\'s moves changed; counts and the open meeting\'s folders follow', async () => {
    const sessions = meetings(4);
    const [open_, second] = sessions;
    // A folder of 3,000 meetings (the count shows ids the list does not hold too) and a small one.
    const archive = Array.from({ length: 3000 }, (_, i) => `2019${String(1 + (i % 12)).padStart(2, '0')}01-${String(100000 + i)}-000`);
    const program = fakeProgram({ sessions, folders: [
      { id: 'fld-1', title: 'Clientes', session_ids: [open_.id] },
      { id: 'fld-2', title: 'Arquivo', session_ids: archive },
    ] });
    const replies = [];
    program.override.list_folders_changed = (args, context) => {
      const reply = program.plain('list_folders_changed', args, context);
      replies.push(reply);
      return reply;
    };
    program.override.list_folders = () => {
      throw 'the whole folder list was read';
    };
    await open(program);
    await folderCountIs('Arquivo', 3000);
    await env.webkit.click(`button[data-session-id="${open_.id}"]`);
    const chips = () => env.webkit.run(() => [...document.querySelectorAll('[data-session-page] span[title]')].map((s) => s.title));
    await until(() => document.querySelector('[data-session-page] span[title="Clientes"]') !== null);

    /** Moves as the assistant does (the meeting and the folders announced), and waits for the reads. */
    const move = async (change, check) => {
      const before = replies.length;
      change();
      await deliver('session:changed', second.id);
      await deliver('folders:update', null);
      await check();
      assert.ok(replies.length > before);
      return replies.at(-1);
    };
    const sent = (reply) => reply.filter((f) => f.session_ids !== undefined).map((f) => f.title);

    // Another meeting into the small folder: its count follows; the archive's members do not come again.
    let reply = await move(() => program.folders[0].session_ids.push(second.id), () => folderCountIs('Clientes', 2));
    assert.deepEqual(sent(reply), ['Clientes']);
    assert.deepEqual(await chips(), ['Clientes']);

    // The open meeting into the archive, then out of the small folder: its folders on its page follow.
    reply = await move(() => program.folders[1].session_ids.push(open_.id),
      () => until(() => document.querySelector('[data-session-page] span[title="Arquivo"]') !== null));
    assert.deepEqual(sent(reply), ['Arquivo']);
    await folderCountIs('Arquivo', 3001);
    reply = await move(() => {
      program.folders[0].session_ids = [second.id];
    }, () => until(() => document.querySelector('[data-session-page] span[title="Clientes"]') === null));
    assert.deepEqual(sent(reply), ['Clientes']);
    await folderCountIs('Clientes', 1);

    // The archive renamed: its new title everywhere, its members not sent.
    reply = await move(() => {
      program.folders[1].title = 'Arquivo morto';
    }, () => until(() => document.querySelector('[data-session-page] span[title="Arquivo morto"]') !== null));
    assert.deepEqual(sent(reply), []);
    await folderCountIs('Arquivo morto', 3001);
    assert.deepEqual(await chips(), ['Arquivo morto']);
    // The first read of all brought every folder's members, and no read after it the archive's unchanged.
    assert.deepEqual(sent(replies[0]), ['Clientes', 'Arquivo']);
    assert.equal(replies.filter((r) => sent(r).includes('Arquivo')).length, 2);
  });

  it('tells what the program set aside in the window\'s language, what it set aside later too, and what to do', async () => {
    const program = fakeProgram({ sessions: meetings(2) });
    const home = '/home/ana/.orlavine';
    let waiting = [{ path: `${home}/settings.local.json`, aside: `${home}/settings.local.json.alheio`, kind: 'special', uid: 65534, target: null }];
    program.override.take_set_aside = () => {
      const taken = waiting;
      waiting = [];
      return taken;
    };
    await open(program, 'en');
    await until(() => document.querySelector('[data-set-aside]') !== null);
    const shown = () => env.webkit.run(() => document.querySelector('[data-set-aside]')?.innerText ?? '');
    let text = await shown();
    assert.match(text, /^Files set aside\n/);
    assert.ok(text.includes(`${home}/settings.local.json (a special file of another user (uid 65534)) → ${home}/settings.local.json.alheio`), text);
    assert.ok(text.includes('Once you no longer need them, you can delete them.'), text);
    assert.doesNotMatch(text, /pôs de lado|arquivo|outro usuário|Entendi/);

    // Set aside a moment later (the folder list was a FIFO): it joins the dialog.
    waiting = [{ path: `${home}/folders.json`, aside: `${home}/folders.json.alheio`, kind: 'special', uid: null, target: null }];
    await deliver('library:set-aside', null);
    await until((path) => document.querySelector('[data-set-aside]')?.innerText.includes(path), `${home}/folders.json (a special file) → `);
    text = await shown();
    assert.ok(text.includes('settings.local.json ('), 'the earlier line stays');

    await env.webkit.click('[data-set-aside] button');
    await until(() => document.querySelector('[data-set-aside]') === null);
  });

  for (const [language, sentence, ready] of [
    ['en', 'The disk is full. Free up some space and try again.', 'Transcript ready'],
    ['pt', 'O disco está cheio. Libere espaço e tente de novo.', 'Transcrição pronta'],
  ]) {
    it(`says a transcription failed for a full disk in ${language}, and nothing under it says the transcript is ready`, async () => {
      const [failed, other] = meetings(2);
      const meeting = { ...failed, state: 'error', error: 'salvar transcrição: No space left on device (os error 28)' };
      const program = fakeProgram({ sessions: [meeting, other] });
      // The live transcription had kept lines before the final write failed.
      program.override.get_session = (args, context) => {
        const detail = program.plain('get_session', args, context);
        return detail.id === meeting.id
          ? { ...detail, segments: [{ start: 0, end: 2, speaker: 'Você', channel: 'voce', text: 'Bom dia.' }], audio_channels: ['voce'] }
          : detail;
      };
      await open(program, language);
      await env.webkit.click(`button[data-session-id="${meeting.id}"]`);
      await until((s) => document.querySelector('[data-session-page]')?.innerText.includes(s), sentence);
      const text = await env.webkit.run(() => document.querySelector('[data-session-page]').innerText);
      assert.doesNotMatch(text, /No space left|os error|salvar transcrição/);
      assert.ok(!text.includes(ready), `"${ready}" under the failure:\n${text}`);
    });
  }

  for (const [language, micNotice, accountError] of [
    ['pt', 'Microfone não iniciou: O sistema não liberou o microfone. Confira se ele está conectado e livre, ou escolha outro em Configurações, e comece uma nova gravação.',
      'O servidor demorou demais para responder. Confira a conexão com a internet e tente de novo.'],
    ['en', 'Microphone did not start: The system did not hand over the microphone. Check that it is connected and free, or choose another in Settings, and start a new recording.',
      'The server took too long to answer. Check your internet connection and try again.'],
  ]) {
    it(`says a microphone that did not start and a sign-in the network stopped in ${language}`, async () => {
      const program = fakeProgram({ sessions: meetings(1) });
      program.override.start_recording = (args, context) => ({
        ...program.plain('start_recording', args, context), mic_started: false,
        mic_error: 'default_input_config: pa_simple_new: Connection refused',
      });
      await open(program, language);
      await env.webkit.click('[data-record-button]');
      await until(() => document.querySelector('[role="alert"]') !== null);
      assert.equal(await env.webkit.run(() => document.querySelector('[role="alert"]').innerText.trim()), micNotice);

      const signedOut = fakeProgram({ sessions: [], email: null });
      env.server.use(signedOut);
      await env.webkit.goto(windowUrl(env.server.origin, { storage: { 'orlavine.language': language, 'orlavine.theme': 'light' } }));
      await until(() => document.querySelector('[data-welcome]') !== null);
      await deliver('account:error', 'trocar o código de login: Operation timed out after 30000 milliseconds with 0 bytes received');
      await until(() => document.querySelector('[data-welcome] [role="alert"]') !== null);
      assert.equal(await env.webkit.run(() => document.querySelector('[data-welcome] [role="alert"]').innerText.trim()), accountError);
    });
  }

  it('shows a microphone that did not start as not started, with no level bars moving for it', async () => {
    const program = fakeProgram({ sessions: meetings(1) });
    program.override.start_recording = (args, context) => ({
      ...program.plain('start_recording', args, context), mic_started: false, mic_error: 'pa_simple_new: Connection refused',
    });
    await open(program, 'en');
    await env.webkit.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New recording').click());
    await until(() => document.querySelector('[data-recording-view] [data-channel-started]') !== null);
    const chips = await env.webkit.run(() => [...document.querySelectorAll('[data-recording-view] [data-channel-started]')]
      .map((chip) => ({ text: chip.textContent, started: chip.dataset.channelStarted, bars: chip.querySelectorAll('.ol-bar').length })));
    assert.deepEqual(chips, [
      { text: 'Your microphone· did not start', started: 'false', bars: 0 },
      { text: 'Call audio', started: 'true', bars: 4 },
    ]);
  });
});
