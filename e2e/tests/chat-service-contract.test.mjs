// The fake chat service keeps the contract its note describes; every chat test leans on it,
// so it is checked on its own, without the app.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { APP_ORIGIN, EXEC_REPLY, startChatService } from '../fakes/chat-service.mjs';

const ISO_MS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

async function withService(fn, options) {
  const service = await startChatService({ stepMs: 0, ...options });
  try {
    await fn(service);
  } finally {
    await service.close();
  }
}

const call = (service, method, path, { client = 'client_a', token, body, headers = {} } = {}) =>
  fetch(service.url + path, {
    method,
    headers: {
      ...(client ? { 'X-Client-Id': client } : {}),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

test('messages: limit is the newest N in ascending order, after and before are strict', async () => {
  await withService(async (service) => {
    const room = service.createRoom({ id: 'room1', owner: 'client_a' });
    const times = [];
    for (let i = 0; i < 5; i++) times.push(service.addMessage(room.id, { content: `m${i}` }).created_at);
    for (const t of times) assert.match(t, ISO_MS);
    const read = async (query) => (await (await call(service, 'GET', `/api/chat-rooms/room1/messages?${query}`)).json()).messages.map((m) => m.content);
    assert.deepEqual(await read('limit=2'), ['m3', 'm4']);
    assert.deepEqual(await read(`after=${encodeURIComponent(times[2])}`), ['m3', 'm4']);
    assert.deepEqual(await read(`before=${encodeURIComponent(times[2])}&limit=1`), ['m1']);
    assert.deepEqual(await read(`after=${encodeURIComponent(times[4])}`), []);
  });
});

test('a filled room holds user messages and their replies in turn, after what it held, in time order', async () => {
  await withService(async (service) => {
    service.createRoom({ id: 'room1', owner: 'client_a' });
    service.addMessage('room1', { content: 'before' });
    service.fillRoom('room1', 4, { owner: 'client_a', text: (i) => `f${i}` });
    service.fillRoom('room2', 3, { owner: 'client_b' });
    const all = service.messagesOf('room1');
    assert.deepEqual(all.map((m) => [m.role, m.content]), [
      ['user', 'before'], ['user', 'f0'], ['assistant', 'f1'], ['user', 'f2'], ['assistant', 'f3'],
    ]);
    assert.equal(all[1].job_id, all[2].job_id);
    assert.notEqual(all[2].job_id, all[3].job_id);
    for (let i = 1; i < all.length; i++) assert.ok(all[i - 1].created_at < all[i].created_at);
    // A room it made is the owner's: only the owner reads it.
    const read = (client) => call(service, 'GET', '/api/chat-rooms/room2/messages?limit=2', { client });
    assert.deepEqual((await (await read('client_b')).json()).messages.map((m) => m.content), ['Message 2', 'Message 3']);
    assert.equal((await read('client_a')).status, 403);
  });
});

test('a job runs its steps, then the reply joins the room and the user message is completed', async () => {
  await withService(async (service) => {
    service.createRoom({ id: 'room1', owner: 'client_a' });
    const prompt = '[System: rules]\n\nann: please [exec]';
    const submitted = await (await call(service, 'POST', '/api/jobs', {
      body: { prompt, job_type: 'txt2txt', visibility: 'private', chat_room_id: 'room1', nickname: 'ann', client_id: 'ignored', model: 'standard' },
    })).json();
    assert.equal(submitted.id, submitted.job_id);
    const statuses = [];
    for (let i = 0; i < 10; i++) {
      const job = await (await call(service, 'GET', `/api/jobs/${submitted.id}?_t=${Date.now()}`)).json();
      statuses.push(job.status);
      if (job.status === 'completed') {
        assert.equal(job.result.text_data, EXEC_REPLY);
        break;
      }
      await new Promise((r) => setTimeout(r, 60));
    }
    assert.equal(statuses.at(-1), 'completed');
    const messages = service.messagesOf('room1');
    assert.deepEqual(messages.map((m) => [m.role, m.status, m.client_id]), [['user', 'completed', 'client_a'], ['assistant', 'completed', 'client_a']]);
    assert.equal(messages[0].content, prompt);
  }, { stepMs: 20 });
});

test('callers are known by their headers only; a revoked token is refused', async () => {
  await withService(async (service) => {
    const { token } = service.addUser({ username: 'ann' });
    service.createRoom({ id: 'anon1', owner: 'client_a' });
    assert.equal((await call(service, 'GET', '/auth/me', { token })).status, 200);
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 200);
    assert.equal((await call(service, 'GET', '/api/chat-rooms/anon1/messages?client_id=client_a', { client: null })).status, 401);
    assert.equal((await call(service, 'GET', '/api/chat-rooms/anon1', { client: 'client_b' })).status, 403);
    assert.equal((await call(service, 'POST', '/api/claim-rooms', { token, body: { client_id: 'client_a' }, client: 'client_b' })).status, 200);
    assert.deepEqual(await (await call(service, 'GET', '/api/my-rooms?client_id=client_a', { token })).json(), []);
    await call(service, 'POST', '/api/claim-rooms', { token, body: { client_id: 'client_a' } });
    assert.deepEqual((await (await call(service, 'GET', '/api/my-rooms', { token })).json()).map((r) => r.id), ['anon1']);
    service.revokeToken(token);
    assert.equal((await call(service, 'GET', '/auth/me', { token })).status, 401);
  });
});

test('CORS answers the app origin alone, with credentials', async () => {
  await withService(async (service) => {
    const pre = await fetch(`${service.url}/auth/me`, { method: 'OPTIONS', headers: { Origin: APP_ORIGIN, 'Access-Control-Request-Method': 'GET' } });
    assert.equal(pre.headers.get('access-control-allow-origin'), APP_ORIGIN);
    assert.equal(pre.headers.get('access-control-allow-credentials'), 'true');
    const other = await fetch(`${service.url}/api/models`, { headers: { Origin: 'https://evil.test' } });
    assert.equal(other.headers.get('access-control-allow-origin'), null);
  });
});

test('failures are injected per route: status and body, headers, delay, drop, half a body', async () => {
  await withService(async (service) => {
    service.createRoom({ id: 'room1', owner: 'client_a' });
    service.inject('GET /api/chat-rooms/:room/messages', { status: 500, body: '<html>oops</html>', times: 1 });
    const html = await call(service, 'GET', '/api/chat-rooms/room1/messages');
    assert.deepEqual([html.status, await html.text()], [500, '<html>oops</html>']);
    assert.equal((await call(service, 'GET', '/api/chat-rooms/room1/messages')).status, 200);

    service.inject('POST /api/jobs', { status: 429, json: { error: 'Slow down' }, headers: { 'Retry-After': '30' }, delayMs: 50 });
    const started = Date.now();
    const limited = await call(service, 'POST', '/api/jobs', { body: {} });
    assert.equal(limited.headers.get('retry-after'), '30');
    assert.ok(Date.now() - started >= 45);

    service.inject('GET /api/models', { drop: true, times: 1 });
    await assert.rejects(fetch(`${service.url}/api/models`));
    service.inject('GET /api/models', { truncate: true, times: 1 });
    await assert.rejects((await fetch(`${service.url}/api/models`)).text());

    assert.ok(service.requestsTo('GET /api/models').length >= 2);
    const recorded = service.requestsTo('POST /api/jobs')[0];
    assert.equal(recorded.headers['x-client-id'], 'client_a');
    assert.deepEqual(recorded.body, {});
  });
});

test('with a data file, a second start goes on where the first stopped', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chat-service-data-'));
  const data = path.join(dir, 'state.json');
  try {
    let token;
    let room;
    await withService(async (service) => {
      ({ token } = service.addUser({ username: 'ann', password: 'secret-pass' }));
      room = (await (await call(service, 'POST', '/api/chat-rooms', { token, body: {} })).json()).id;
      const job = await (await call(service, 'POST', '/api/jobs', { token, body: { prompt: 'ann: hello', chat_room_id: room, nickname: 'ann' } })).json();
      assert.equal((await (await call(service, 'GET', `/api/jobs/${job.id}`, { token })).json()).status, 'completed');
    }, { data });
    await withService(async (service) => {
      const me = await call(service, 'GET', '/auth/me', { token });
      assert.equal(me.status, 200, 'the token of the first start still signs in');
      const messages = (await (await call(service, 'GET', `/api/chat-rooms/${room}/messages`, { token })).json()).messages;
      assert.deepEqual(messages.map((m) => [m.role, m.content]), [['user', 'ann: hello'], ['assistant', 'Echo: hello']]);
      const login = await call(service, 'POST', '/auth/login', { client: null, body: { username: 'ann', password: 'secret-pass' } });
      assert.equal(login.status, 200);
    }, { data });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the site listing names the public address and every entry by its path from the root', async () => {
  await withService(async (service) => {
    const { token } = service.addUser({ username: 'ann' });
    await call(service, 'POST', '/api/me/site/directories?path=docs', { token });
    await call(service, 'PUT', '/api/me/site/file?path=docs%2Fa.txt', { token, body: 'hi' });
    const list = async (p) => (await call(service, 'GET', `/api/me/site/entries?path=${encodeURIComponent(p)}`, { token })).json();
    const root = await list('');
    assert.equal(root.public_url, 'https://ann.sites.example.test/');
    assert.deepEqual(root.entries.map((e) => [e.path, e.name, e.type]), [['docs', 'docs', 'dir']]);
    assert.deepEqual((await list('docs')).entries.map((e) => [e.path, e.name, e.type]), [['docs/a.txt', 'a.txt', 'file']]);
  });
});
