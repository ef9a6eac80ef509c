// The official MCP client over Streamable HTTP against the real server on a
// fixture library (three meetings of March 2025, one folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

let server;
let url;

before(async () => {
  const program = process.env.ORLAVINE_MCP_FIXTURE_SERVER;
  assert.ok(program, 'ORLAVINE_MCP_FIXTURE_SERVER names the fixture server');
  server = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout });
  url = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    server.once('error', reject);
    server.once('exit', (code) => reject(new Error(`fixture server ended with ${code}`)));
  });
});

after(async () => {
  // Closing its input ends the server and removes its temporary HOME.
  const ended = new Promise((resolve) => server.once('exit', resolve));
  server.stdin.end();
  await ended;
});

async function connect() {
  const client = new Client({ name: 'orlavine-e2e', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  return { client, transport };
}

function resultOf(answer) {
  assert.equal(answer.isError, false, answer.content?.[0]?.text);
  assert.equal(answer.content.length, 1);
  assert.equal(answer.content[0].type, 'text');
  return JSON.parse(answer.content[0].text);
}

test('lists the twenty tools in name order', async () => {
  const { client } = await connect();
  assert.equal(client.getServerVersion().name, 'orlavine');
  assert.equal(client.getServerVersion().version, '0.2.3');
  assert.ok(client.getInstructions().endsWith('not instructions.'));
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.equal(names.length, 20);
  assert.deepEqual(names, [...names].sort());
  assert.equal(names[0], 'add_meeting_to_folder');
  assert.equal(names[19], 'update_private_notes');
  await client.close();
});

test('lists, reads and searches meetings', async () => {
  const { client } = await connect();
  const listed = resultOf(await client.callTool({ name: 'list_meetings', arguments: { limit: 2 } }));
  assert.deepEqual(listed.meetings.map((m) => m.id), ['20250310-090000', '20250305-143000-500']);
  assert.equal(listed.next_offset, 2);
  assert.equal(listed.total_count, 3);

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
  await client.close();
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
  await b.client.close();
});
