// The main window's sidebar with a large library, in WebKitGTK (the engine the program ships,
// driven as the page suite drives it, see ui/tests/webkit/): 2,000 meetings, one of them being
// transcribed, so that the window polls the program every 2 s as it does then. Each record carries
// a note summary as the program's records do, and a meeting opened has a one-hour transcript.
//   polls:     what the page asked of the program over 12 quiet seconds: the calls and the bytes
//              of their answers
//   scrolling: the meeting list scrolled 40 px per frame for 12 s, through six polls; the frame
//              intervals (50th and 95th percentile, the slowest, and the time in frames slower
//              than 50 ms)
//   search:    a query typed letter by letter into the search field, then cleared; the time from
//              each key to the next frame drawn after it (median and slowest)
//   opening:   a click on a meeting of the list until its page shows its title (median, slowest),
//              and until its content is fully shown, no longer fading in
//
//   node bench/ui/sidebar_bench.mjs [meetings]     (after the interface is built: ui/dist)
import { startSceneServer, windowUrl } from '../../ui/tests/webkit/suite.mjs';
import { idAt, libraryProgram } from '../../ui/tests/webkit/library.mjs';
import { WebKit } from '../../ui/tests/webkit/webkit.mjs';

const COUNT = Number(process.argv[2] ?? 2000);

const WORDS = ['Daily', 'Revisão', 'Planejamento', 'Entrevista', 'Alinhamento', 'Retrospectiva', 'Kickoff', 'Comitê',
  'Onboarding', 'Demonstração', '1:1', 'Sincronização'];
const SUBJECTS = ['do time de plataforma', 'do contrato de suporte', 'com o jurídico', 'da sprint', 'de orçamento',
  'com fornecedores de nuvem', 'do projeto Atlas', 'de arquitetura', 'com a diretoria', 'de produto'];

/** `count` meetings, ten a day going back from today, the newest being transcribed. */
function largeLibrary(count) {
  const now = new Date();
  return Array.from({ length: count }, (_, i) => {
    const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - Math.floor(i / 10), 18 - (i % 10), 7 * (i % 8));
    return {
      id: idAt(start),
      title: `${WORDS[i % WORDS.length]} ${SUBJECTS[(i * 7) % SUBJECTS.length]} ${Math.floor(i / 12) + 1}`,
      state: i === 0 ? 'processing' : i % 97 === 5 ? 'error' : 'done',
      started_at: start.getTime() / 1000,
      ended_at: start.getTime() / 1000 + 3600,
      duration_seconds: 300 + ((i * 131) % 5400),
      has_summary: i !== 0,
      summary_backend: i !== 0 ? 'cloud' : null,
      summary: i !== 0 ? SUMMARY : null,
      error: null,
      progress: i === 0 ? 'Transcrevendo (pode levar alguns minutos)…' : 'Pronto.',
    };
  });
}

// About the size of a note's summary in a record of the program (5.3 MB over 10,000 meetings).
const SUMMARY = '## Resumo\n\nA equipe revisou o andamento do projeto e os números do trimestre. '.repeat(6).slice(0, 440)
  + '\n\n## Próximos passos\n- **Enviar a proposta** (Ana) até sexta';

/** A one-hour meeting's detail: 700 segments, about 68 KB of text (none yet while it is transcribed). */
function detailOf(record) {
  const segments = Array.from({ length: record.state === 'processing' ? 0 : 700 }, (_, i) => ({
    start: i * 5, end: i * 5 + 4.8, speaker: i % 3 === 0 ? 'Você' : 'Ana Beatriz', channel: i % 3 === 0 ? 'voce' : 'outros',
    text: 'Então, sobre o contrato, a gente precisa fechar os números até sexta e rever o SLA com o time. '.slice(0, 96),
  }));
  return { ...record, note_markdown: record.summary, transcript: segments.map((s) => s.text).join('\n'), segments,
    audio_channels: [], participants: ['Ana Beatriz'], private_notes: '' };
}

// Runs in the page: frame intervals while the list scrolls for `ms`.
async function scrollFrames(ms) {
  const list = document.querySelector('[data-session-groups]');
  const frames = [];
  let last = null;
  const end = performance.now() + ms;
  await new Promise((resolve) => {
    const step = (time) => {
      if (last !== null) frames.push(time - last);
      last = time;
      list.scrollTop = list.scrollTop + 40 >= list.scrollHeight - list.clientHeight ? 0 : list.scrollTop + 40;
      if (time < end) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });
  return frames;
}

// Runs in the page: the time from typing each text into the search field to the next frame.
async function searchTimes(texts) {
  const field = document.querySelector('input[type=search]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const task = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  const times = [];
  for (const text of texts) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const start = performance.now();
    setValue.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await task();
    times.push(performance.now() - start);
  }
  return times;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (n) => `${n.toFixed(1)} ms`;

const server = await startSceneServer();
const webkit = await WebKit.start();
try {
  const program = libraryProgram();
  program.sessions = largeLibrary(COUNT);
  program.folders = [];
  const byId = new Map(program.sessions.map((s) => [s.id, s]));
  program.override.get_session = ({ id }) => {
    const record = byId.get(id);
    if (!record) throw `Sessão '${id}' não encontrada.`;
    return detailOf(record);
  };
  // What the page asks for and how much comes back.
  const asked = { calls: new Map(), bytes: 0 };
  const answer = program.answer;
  program.answer = async (command, args, context) => {
    const value = await answer(command, args, context);
    asked.calls.set(command, (asked.calls.get(command) ?? 0) + 1);
    asked.bytes += JSON.stringify(value ?? null).length;
    return value;
  };
  server.use(program);
  await webkit.setViewport(1100, 720);
  await webkit.goto(windowUrl(server.origin, { storage: { 'orlavine.language': 'pt', 'orlavine.theme': 'light' } }));
  // Measured once the list is drawn and its entrance is over: ten quick frames in a row.
  const settled = await webkit.run(async () => {
    while (!document.querySelector('[data-session-id]')) await new Promise((resolve) => setTimeout(resolve, 50));
    const start = performance.now();
    let quick = 0;
    let last = performance.now();
    while (quick < 10 && performance.now() - start < 90_000) {
      const time = await new Promise((resolve) => requestAnimationFrame(resolve));
      quick = time - last < 50 ? quick + 1 : 0;
      last = time;
    }
    return performance.now() - start;
  });
  console.log(`WebKitGTK ${webkit.version}, ${COUNT} meetings; the list came to rest ${ms(settled)} after its first row`);

  asked.calls.clear();
  asked.bytes = 0;
  await new Promise((resolve) => setTimeout(resolve, 12_000));
  console.log(`polls: over 12 s the page asked ${[...asked.calls].map(([c, n]) => `${c} ×${n}`).join(', ')}; `
    + `${(asked.bytes / 1e6).toFixed(2)} MB of answers`);

  const frames = await webkit.run(scrollFrames, 12_000);
  const slow = frames.filter((f) => f > 50);
  console.log(`scrolling: ${frames.length} frames in 12 s; 50th percentile ${ms(percentile(frames, 50))}, `
    + `95th ${ms(percentile(frames, 95))}, slowest ${ms(Math.max(...frames))}; `
    + `${slow.length} frames over 50 ms, ${ms(slow.reduce((a, b) => a + b, 0))} in them`);

  const texts = [];
  for (let round = 0; round < 3; round++) {
    for (let i = 1; i <= 'planejamento'.length; i++) texts.push('planejamento'.slice(0, i));
    texts.push('');
  }
  const times = await webkit.run(searchTimes, texts);
  const cleared = times.filter((_, i) => texts[i] === '');
  if (process.env.ORLAVINE_BENCH_DETAIL) console.log(texts.map((text, i) => `${text || '(cleared)'} ${ms(times[i])}`).join(', '));
  console.log(`search: ${times.length} keys; median ${ms(percentile(times, 50))}, slowest ${ms(Math.max(...times))}; `
    + `clearing the query (all ${COUNT} back) slowest ${ms(Math.max(...cleared))}`);

  // Opening meetings: from the click on a row to the page showing the meeting's title.
  const opened = await webkit.run(async (ids) => {
    const times = [];
    const shown = [];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    // The tab content at full opacity, no fade of its own still running.
    const contentShown = (id) => {
      const panel = document.querySelector(`[data-session-page="${id}"] [role=tabpanel]`);
      return panel !== null && panel.getAnimations().length === 0 && getComputedStyle(panel).opacity === '1';
    };
    for (const id of ids) {
      const row = document.querySelector(`[data-session-id="${id}"]`);
      if (!row) continue;
      await frame();
      const start = performance.now();
      row.click();
      while (!document.querySelector(`[data-session-page="${id}"] textarea`)) await frame();
      await frame();
      times.push(performance.now() - start);
      while (!contentShown(id)) await frame();
      shown.push(performance.now() - start);
    }
    return { times, shown };
  }, program.sessions.slice(1, 7).map((s) => s.id));
  const { times: openTimes, shown } = opened;
  console.log(`opening: ${openTimes.length} meetings; median ${ms(percentile(openTimes, 50))}, slowest ${ms(Math.max(...openTimes))}; `
    + `content fully shown: median ${ms(percentile(shown, 50))}, slowest ${ms(Math.max(...shown))}`);
} finally {
  await webkit.close();
  await server.close();
}
