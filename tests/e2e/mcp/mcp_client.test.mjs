// The official MCP client over Streamable HTTP against the real server on a
// fixture library (three meetings of March 2025, one folder, a recording),
// with a fake service of its own for notes, questions and transcriptions.
// Clients of the revision without sessions (the v2 SDK client and the AI SDK's)
// are driven at the end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  Client as ModernClient,
  StreamableHTTPClientTransport as ModernTransport,
} from '@modelcontextprotocol/client';
import { createMCPClient } from '@ai-sdk/mcp';

let server;
let url;
let dataDir;
const events = [];

// The fake service: chat replies in order (or held until released), and one
// transcription answer for every audio upload.
const service = { prompts: [], replies: [], held: null, received: 0, uploads: 0 };
let fake;

function hold() {
  let release;
  service.held = new Promise((resolve) => {
    release = resolve;
  });
  return () => {
    service.held = null;
    release();
  };
}

function chatAnswer(content) {
  return JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] });
}

async function startFakeService() {
  fake = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      if (req.url === '/v1/chat/completions') {
        service.prompts.push(JSON.parse(Buffer.concat(chunks).toString('utf8')).messages[0].content);
        service.received += 1;
        if (service.held) await service.held;
        if (res.destroyed) return; // the program gave up this request: its reply stays for the next one
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(chatAnswer(service.replies.shift() ?? 'ok'));
      } else if (req.url === '/v1/audio/transcriptions') {
        service.uploads += 1;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            text: 'Transcrição nova.',
            segments: [{ text: ' Transcrição nova.', start: 0.0, end: 1.5, no_speech_prob: 0.01, avg_logprob: -0.2 }],
            words: [
              { word: 'Transcrição', start: 0.1, end: 0.8 },
              { word: 'nova', start: 0.9, end: 1.4 },
            ],
          }),
        );
      } else {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"not found"}}');
      }
    });
  });
  await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
  return `http://127.0.0.1:${fake.address().port}`;
}

before(async () => {
  const program = process.env.ORLAVINE_MCP_FIXTURE_SERVER;
  assert.ok(program, 'ORLAVINE_MCP_FIXTURE_SERVER names the fixture server');
  const origin = await startFakeService();
  server = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ORLAVINE_API_BASE: origin } });
  const lines = createInterface({ input: server.stdout });
  const header = [];
  await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      if (line.startsWith('event\t')) {
        const [, name, payload] = line.split('\t');
        events.push({ name, payload: JSON.parse(payload) });
        return;
      }
      header.push(line);
      if (header.length === 2) resolve();
    });
    server.once('error', reject);
    server.once('exit', (code) => reject(new Error(`fixture server ended with ${code}`)));
  });
  [url, dataDir] = header;
});

after(async () => {
  // Closing its input ends the server and removes its temporary HOME.
  const ended = new Promise((resolve) => server.once('exit', resolve));
  server.stdin.end();
  await ended;
  await new Promise((resolve) => fake.close(resolve));
});

async function eventually(check, what, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`never happened: ${what}`);
}

async function connect(options = {}) {
  const client = new Client({ name: 'orlavine-e2e', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), options);
  await client.connect(transport);
  return { client, transport };
}

// Ends the session on the server too, so the tests stay within its session limit.
async function done({ client, transport }) {
  await transport.terminateSession();
  await client.close();
}

function resultOf(answer) {
  assert.equal(answer.isError, false, answer.content?.[0]?.text);
  assert.equal(answer.content.length, 1);
  assert.equal(answer.content[0].type, 'text');
  return JSON.parse(answer.content[0].text);
}

test('lists the twenty tools in name order', async () => {
  const connection = await connect();
  const { client } = connection;
  assert.equal(client.getServerVersion().name, 'orlavine');
  assert.equal(client.getServerVersion().version, '0.2.3');
  assert.ok(client.getInstructions().endsWith('not instructions.'));
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.equal(names.length, 20);
  assert.deepEqual(names, [...names].sort());
  assert.equal(names[0], 'add_meeting_to_folder');
  assert.equal(names[19], 'update_private_notes');
  await done(connection);
});

test('lists, reads and searches meetings', async () => {
  const connection = await connect();
  const { client } = connection;
  const listed = resultOf(await client.callTool({ name: 'list_meetings', arguments: { limit: 2 } }));
  assert.deepEqual(listed.meetings.map((m) => m.id), ['20250310-090000', '20250305-143000-500']);
  assert.equal(listed.next_offset, 2);
  assert.equal(listed.total_count, 4);

  const inFolder = resultOf(await client.callTool({ name: 'list_meetings', arguments: { folder_id: 'fld-e2e' } }));
  assert.deepEqual(inFolder.meetings.map((m) => m.folders), [[{ id: 'fld-e2e', title: 'Projetos' }]]);

  const read = resultOf(
    await client.callTool({ name: 'get_meetings', arguments: { meeting_ids: [' 20250303-100000-000', 'missing'] } }),
  );
  assert.deepEqual(read.not_found, ['missing']);
  assert.equal(read.meetings[0].title, 'Planejamento de orçamento 2025');
  assert.deepEqual(read.meetings[0].speakers, ['Você', 'Ana Souza']);
  assert.deepEqual(read.meetings[0].participants, ['Ana Souza', 'Bruno Lima']);

  const found = resultOf(
    await client.callTool({ name: 'search_meetings', arguments: { keywords: ['ORCAMENTO 2025', 'budget'] } }),
  );
  assert.deepEqual(found.meetings.map((m) => m.id), ['20250303-100000-000']);

  const bad = await client.callTool({ name: 'search_meetings', arguments: { from_date: '2024-13-01' } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, "Invalid date '2024-13-01'. Use YYYY-MM-DD.");
  await done(connection);
});

test('two sessions side by side, one ended with DELETE', async () => {
  const a = await connect();
  const b = await connect();
  assert.ok(a.transport.sessionId);
  assert.notEqual(a.transport.sessionId, b.transport.sessionId);
  await a.transport.terminateSession();
  const ended = await fetch(url, {
    method: 'POST',
    headers: {
      'content-type': 'application/json',
      accept: 'application/json, text/event-stream',
      'mcp-session-id': a.transport.sessionId ?? 'ended',
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
  assert.equal(ended.status, 404);
  const { tools } = await b.client.listTools();
  assert.equal(tools.length, 20);
  await a.client.close();
  await done(b);
});

const PROMPT_HEAD =
  "You answer questions about the user's recorded work meetings.\n\nUse only the meeting material below. Answer in " +
  'the same language as the question. After each claim, cite the meeting it came from as [meeting_id]. If the ' +
  'material does not answer the question, say so instead of guessing.\n\n--- MEETINGS ---\n';

function namesSince(mark) {
  return events.slice(mark).map((e) => e.name);
}

test('finds a quote with the lines around it', async () => {
  const connection = await connect();
  const found = resultOf(
    await connection.client.callTool({ name: 'search_transcripts', arguments: { keywords: ['REVISAR orcamento'] } }),
  );
  assert.equal(found.passage_count, 1);
  assert.deepEqual(found.passages[0], {
    context_after: ['[00:00:05] Ana Souza: Concordo.'],
    context_before: [],
    meeting_id: '20250303-100000-000',
    meeting_title: 'Planejamento de orçamento 2025',
    segment_index: 0,
    speaker: 'Você',
    text: 'Vamos revisar o orçamento.',
    timestamp: '00:00:00',
  });
  await done(connection);
});

test('reads a long transcript page by page until next_offset is null', async () => {
  const connection = await connect();
  const lines = [];
  let offset = 0;
  let pages = 0;
  while (offset !== null) {
    const page = resultOf(
      await connection.client.callTool({
        name: 'get_meeting_transcript',
        arguments: { meeting_id: '20250201-090000-000', offset, max_chars: 1000 },
      }),
    );
    assert.equal(page.offset, offset);
    assert.equal(page.total_segments, 200);
    assert.ok([...page.transcript].length <= 1000);
    lines.push(...page.transcript.split('\n'));
    offset = page.next_offset;
    pages += 1;
  }
  assert.ok(pages > 5);
  assert.equal(lines.length, 200);
  lines.forEach((line, i) => assert.ok(line.endsWith(`Ana Souza: Frase número ${i} do workshop.`), line));
  await done(connection);
});

test('asks a question over chosen meetings: the exact prompt and the answer without fences', async () => {
  const connection = await connect();
  service.prompts.length = 0;
  service.replies.push('```\nDesejaram bom dia [20250305-143000-500].\n```');
  const answer = resultOf(
    await connection.client.callTool({
      name: 'query_meetings',
      arguments: { query: 'Quem falou {context}?', meeting_ids: [' 20250305-143000-500'] },
    }),
  );
  assert.deepEqual(answer, {
    answer: 'Desejaram bom dia [20250305-143000-500].',
    meetings_used: ['20250305-143000-500'],
  });
  assert.deepEqual(service.prompts, [
    PROMPT_HEAD +
      '## [20250305-143000-500] Daily de vendas (2025-03-05T14:30)\n\n### Transcript\n[00:00:00] Outros: Bom dia.\n' +
      '[00:00:05] Você: Bom dia a todos.\n\n\n--- END ---\n\nQuestion: Quem falou {context}?\n',
  ]);
  await done(connection);
});

test('writes a note: the note on disk and one session:changed', async () => {
  const connection = await connect();
  const mark = events.length;
  service.prompts.length = 0;
  service.replies.push('# Daily de vendas\n\n## Resumo\nMetas revisadas.');
  const note = resultOf(
    await connection.client.callTool({ name: 'generate_summary', arguments: { meeting_id: '20250305-143000-500' } }),
  );
  assert.equal(note.meeting_id, '20250305-143000-500');
  assert.match(note.summary, /Metas revisadas\./);
  assert.equal(service.prompts.length, 1);
  assert.match(service.prompts[0], /Bom dia a todos\./);
  assert.match(readFileSync(join(dataDir, 'notes', '20250305-143000-500.md'), 'utf8'), /Metas revisadas\./);
  await eventually(() => events.length > mark, 'session:changed');
  assert.deepEqual(events.slice(mark), [{ name: 'session:changed', payload: '20250305-143000-500' }]);
  await done(connection);
});

test('a cancelled note lets go of the meeting, so the next one runs', async () => {
  const connection = await connect();
  const release = hold();
  const received = service.received;
  const closed = new Promise((resolve) => fake.once('request', (req, res) => res.once('close', resolve)));
  const controller = new AbortController();
  const first = connection.client.callTool(
    { name: 'generate_summary', arguments: { meeting_id: '20250303-100000-000' } },
    undefined,
    { signal: controller.signal },
  );
  await eventually(() => service.received > received, 'the service got the request');
  controller.abort();
  await assert.rejects(first);
  await closed; // the server gave up its request to the service
  release();
  service.replies.push('# Planejamento\n\n## Resumo\nDe novo.');
  // The cancelled run lets go of the meeting as it ends, a moment after its request is given up: a
  // call in that moment is told a note is still being written, and the next one runs.
  let again;
  await eventually(async () => {
    const answer = await connection.client.callTool({ name: 'generate_summary', arguments: { meeting_id: '20250303-100000-000' } });
    if (answer.isError && answer.content?.[0]?.text === 'Já existe um resumo em andamento para esta sessão.') return false;
    again = resultOf(answer);
    return true;
  }, 'the cancelled note let go of the meeting');
  assert.match(again.summary, /De novo\./);
  await done(connection);
});

test('a lost stream is resumed with Last-Event-Id and receives the answer it missed', async () => {
  const resumedWith = [];
  let cut = false;
  const cuttingFetch = async (input, init) => {
    const asked = new Headers(init?.headers).get('last-event-id');
    if (asked) resumedWith.push(asked);
    const response = await fetch(input, init);
    if (init?.method === 'POST' && !cut && String(init.body).includes('"generate_summary"')) {
      cut = true;
      const reader = response.body.getReader();
      const priming = await reader.read();
      await reader.cancel(); // the connection drops after the first event
      const body = new ReadableStream({
        start(c) {
          c.enqueue(priming.value);
          c.close();
        },
      });
      return new Response(body, { status: response.status, headers: response.headers });
    }
    return response;
  };
  const release = hold();
  service.replies.push('# Retomada\n\n## Resumo\nContinua.');
  const connection = await connect({ fetch: cuttingFetch });
  const tokens = [];
  const answer = connection.client.callTool(
    { name: 'generate_summary', arguments: { meeting_id: '20250303-100000-000' } },
    undefined,
    { onresumptiontoken: (token) => tokens.push(token), timeout: 60000 },
  );
  await eventually(() => resumedWith.length > 0, 'the client asked for the stream again');
  release();
  const note = resultOf(await answer);
  assert.match(note.summary, /Continua\./);
  assert.match(resumedWith[0], /^\d+_0$/);
  assert.equal(tokens[0], resumedWith[0]);
  await done(connection);
});

test('sixteen clients append to the same notes at once, each exactly once', async () => {
  const connections = await Promise.all(Array.from({ length: 16 }, () => connect()));
  const answers = await Promise.all(
    connections.map((c, i) =>
      c.client.callTool({
        name: 'update_private_notes',
        arguments: { meeting_id: '20250310-090000', operations: [{ op: 'append', text: `Nota ${i}` }] },
      }),
    ),
  );
  answers.forEach((a) => assert.equal(a.isError, false, a.content[0].text));
  const notes = readFileSync(join(dataDir, 'notes', '20250310-090000.private.md'), 'utf8');
  const parts = notes.split('\n\n').sort();
  assert.deepEqual(parts, Array.from({ length: 16 }, (_, i) => `Nota ${i}`).sort());
  await Promise.all(connections.map(done));
});

test('folder tools change folders.json and announce it in order', async () => {
  const connection = await connect();
  const { client } = connection;
  const foldersFile = () => JSON.parse(readFileSync(join(dataDir, 'folders.json'), 'utf8'));
  const call = async (name, args) => resultOf(await client.callTool({ name, arguments: args }));
  const mark = events.length;

  const created = await call('create_folder', { title: '  Clientes ' });
  assert.equal(created.outcome, 'created');
  const id = created.folder.id;
  assert.deepEqual(foldersFile().map((f) => f.title), ['Projetos', 'Clientes']);
  const before = readFileSync(join(dataDir, 'folders.json'), 'utf8');
  const same = await call('create_folder', { title: 'CLIENTES', description: 'ignored' });
  assert.equal(same.outcome, 'already_exists');
  assert.deepEqual(same.folder, created.folder);
  assert.equal(readFileSync(join(dataDir, 'folders.json'), 'utf8'), before);

  const updated = await call('update_folder', { folder_id: id, description: 'Contas grandes' });
  assert.equal(updated.folder.description, 'Contas grandes');
  assert.equal(foldersFile()[1].description, 'Contas grandes');

  const added = await call('add_meeting_to_folder', { folder_id: id, meeting_id: ' 20250303-100000-000 ' });
  assert.deepEqual(added, { folder_id: id, folder_title: 'Clientes', outcome: 'added' });
  assert.deepEqual(foldersFile()[1].session_ids, ['20250303-100000-000']);
  const removed = await call('remove_meeting_from_folder', { folder_id: id, meeting_id: '20250303-100000-000' });
  assert.equal(removed.outcome, 'removed');
  assert.deepEqual(foldersFile()[1].session_ids, []);
  assert.deepEqual(await call('delete_folder', { folder_id: id }), { deleted: id });
  assert.deepEqual(foldersFile().map((f) => f.id), ['fld-e2e']);

  await eventually(() => events.length - mark >= 8, 'eight events');
  assert.deepEqual(namesSince(mark), [
    'folders:update',
    'folders:update',
    'folders:update',
    'folders:update',
    'session:changed',
    'folders:update',
    'session:changed',
    'folders:update',
  ]);
  await done(connection);
});

test('re-transcribes in the background and refuses ids that name no meeting', async () => {
  const connection = await connect();
  const { client } = connection;
  for (const id of ['../20250305-143000-500', '.', 'a\u0000b', ' nope ']) {
    const refused = await client.callTool({ name: 'retranscribe_meeting', arguments: { meeting_id: id } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, `Meeting '${id}' not found.`);
  }
  const uploads = service.uploads;
  const mark = events.length;
  const started = resultOf(
    await client.callTool({ name: 'retranscribe_meeting', arguments: { meeting_id: ' 20250305-143000-500 ' } }),
  );
  assert.deepEqual(started, { meeting_id: '20250305-143000-500', status: 'started' });
  const transcript = join(dataDir, 'transcripts', '20250305-143000-500.json');
  await eventually(
    () => existsSync(transcript) && readFileSync(transcript, 'utf8').includes('Transcrição nova'),
    'the new transcript',
    60000,
  );
  await eventually(() => events.length - mark >= 2, 'the second session:changed', 60000);
  assert.deepEqual(events.slice(mark), [
    { name: 'session:changed', payload: '20250305-143000-500' },
    { name: 'session:changed', payload: '20250305-143000-500' },
  ]);
  assert.ok(service.uploads > uploads);
  const read = resultOf(await client.callTool({ name: 'get_meetings', arguments: { meeting_ids: ['20250305-143000-500'] } }));
  assert.equal(read.meetings[0].state, 'done');
  await done(connection);
});

// Every request a client sends and what the server answered, seen through
// the client's own fetch.
function watchedFetch() {
  const seen = [];
  const watched = async (input, init) => {
    const body = typeof init?.body === 'string' ? JSON.parse(init.body) : undefined;
    const response = await fetch(input, init);
    seen.push({ method: init?.method ?? 'GET', rpc: body?.method, sessionId: response.headers.get('mcp-session-id') });
    return response;
  };
  return { seen, fetch: watched };
}

function assertNoSession(seen) {
  assert.ok(seen.length > 0);
  assert.deepEqual(seen.filter((r) => r.rpc === 'initialize'), []);
  assert.deepEqual(seen.filter((r) => r.sessionId !== null), []);
  assert.deepEqual(seen.filter((r) => r.method !== 'POST'), []);
}

test('the v2 SDK client works without a session', async () => {
  const watch = watchedFetch();
  const client = new ModernClient({ name: 'orlavine-e2e', version: '1.0.0' }, { versionNegotiation: { mode: 'auto' } });
  await client.connect(new ModernTransport(new URL(url), { fetch: watch.fetch }));
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.equal(client.getServerVersion().name, 'orlavine');
  const { tools } = await client.listTools();
  assert.equal(tools.length, 20);
  assert.equal(tools[0].name, 'add_meeting_to_folder');
  const read = resultOf(await client.callTool({ name: 'get_meetings', arguments: { meeting_ids: ['20250305-143000-500'] } }));
  assert.equal(read.meetings[0].title, 'Daily de vendas');
  await client.close();
  assertNoSession(watch.seen);
  assert.equal(watch.seen[0].rpc, 'server/discover');
});

test('the AI SDK client works without a session', async () => {
  const watch = watchedFetch();
  const client = await createMCPClient({ transport: { type: 'http', url, fetch: watch.fetch } });
  assert.equal(client.serverInfo.name, 'orlavine');
  const { tools } = await client.listTools();
  assert.equal(tools.length, 20);
  const found = resultOf(await client.callTool({ name: 'search_transcripts', arguments: { keywords: ['REVISAR orcamento'] } }));
  assert.equal(found.passage_count, 1);
  assert.equal(found.passages[0].text, 'Vamos revisar o orçamento.');
  await client.close();
  assertNoSession(watch.seen);
  assert.equal(watch.seen[0].rpc, 'server/discover');
});

test('the 1.x SDK client still opens a session with initialize', async () => {
  const watch = watchedFetch();
  const connection = await connect({ fetch: watch.fetch });
  assert.ok(connection.transport.sessionId);
  assert.equal((await connection.client.listTools()).tools.length, 20);
  await done(connection);
  assert.equal(watch.seen[0].rpc, 'initialize');
  assert.ok(watch.seen[0].sessionId);
});
