// The chat client's protocol layer in the real app, through the host's fetch bridge and the
// web view's own fetch, against the fake chat service: one whole turn, and the bad answers a
// service can give, each met with its text or a safe default and never an uncaught error.
// There is no chat screen yet, so the page's chat debug tools drive the client.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { APP_ORIGIN, openPage, withApp } from '../lib/app.mjs';
import { inPage, pageErrors, withChatApp } from '../lib/chat.mjs';
import { EXEC_REPLY } from '../fakes/chat-service.mjs';

const CLIENT_ID = "window.__OSTRILON_DEBUG__.getClientId()";

test('a turn: room, job, polling and the history, through the bridge', async () => {
  await withChatApp(async ({ session, service }) => {
    const got = await inPage(session, `
      const clientId = ${CLIENT_ID};
      const roomId = chat.readCreatedRoomId(await chat.readAnswerJson(await chat.createRoom(clientId)));
      const submission = chat.readSubmission(await chat.readAnswerJson(await chat.submitJob(chat.jobRequest({
        prompt: 'tester: list it [exec]', roomId, nickname: 'tester', clientId, model: 'standard', modelHint: '' }))));
      let job;
      for (let i = 0; i < 200; i++) {
        job = chat.readJobStatus(await chat.readAnswerJson(await chat.fetchJob(submission.id, { pollTime: Date.now() })));
        if (chat.isFinalJobStatus(job.status)) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      const history = chat.readMessagesAnswer(await chat.readAnswerJson(await chat.fetchMessages(roomId, { clientId, limit: 50 })));
      const shown = chat.foldSystemOutputs(chat.orderMessagesByJob(history.messages.map((m) => chat.toChatMessage(m, { keepStatus: true }))), false);
      return { clientId, roomId, jobId: submission.id, status: job.status, text: chat.jobResultText(job),
               shown: shown.map((m) => [m.role, m.content, m.status]), visibility: history.room.visibility };`);
    assert.ok(got.value, JSON.stringify(got));
    const { clientId, roomId, jobId, status, text, shown, visibility } = got.value;
    assert.equal(status, 'completed');
    assert.equal(text, EXEC_REPLY);
    assert.equal(visibility, 'private');
    assert.deepEqual(shown, [['user', 'tester: list it [exec]', 'completed'], ['assistant', EXEC_REPLY, 'completed']]);

    const [submit] = service.requestsTo('POST /api/jobs');
    assert.equal(submit.headers['x-client-id'], clientId);
    assert.equal(submit.headers['content-type'], 'application/json');
    assert.equal(submit.headers.origin, APP_ORIGIN);
    assert.deepEqual(Object.keys(submit.body).sort(), ['chat_room_id', 'client_id', 'job_type', 'model', 'nickname', 'prompt', 'visibility']);
    assert.equal(submit.body.chat_room_id, roomId);
    const polls = service.requestsTo('GET /api/jobs/:job');
    assert.ok(polls.length >= 1 && polls.every((r) => r.path === `/api/jobs/${jobId}` && /^\d+$/.test(r.query._t)));
  }, { service: { stepMs: 40 }, screenshot: 'chat-protocol-turn.png' });
});

test('bad answers through the bridge: the error texts and the safe defaults', async () => {
  await withChatApp(async ({ session, service }) => {
    service.createRoom({ id: 'room1', owner: null, visibility: 'unlisted' });
    const cases = [
      ['500 with an HTML page', 'GET /api/chat-rooms/:room/messages', { status: 500, body: '<!doctype html><h1>Internal Server Error</h1>' }],
      ['429 with Retry-After in seconds', 'GET /api/chat-rooms/:room/messages', { status: 429, json: { error: 'Slow down', code: 'rate_limited' }, headers: { 'Retry-After': '30' } }],
      ['429 with Retry-After as a date', 'GET /api/chat-rooms/:room/messages', { status: 429, json: {}, headers: { 'Retry-After': new Date(Date.now() + 120_000).toUTCString() } }],
      ['a string where a list is expected', 'GET /api/chat-rooms/:room/messages', { status: 200, json: 'hello' }],
      ['a body that stops halfway', 'GET /api/chat-rooms/:room/messages', { status: 200, json: { messages: [{ role: 'user', content: 'x'.repeat(5000) }] }, truncate: true }],
      ['a 10 MB body', 'GET /api/chat-rooms/:room/messages', { status: 200, json: { messages: [{ role: 'assistant', job_id: 'big', content: 'y'.repeat(10_000_000) }] } }],
      ['odd records', 'GET /api/chat-rooms/:room/messages', { status: 200, json: [
        { role: 'user', job_id: 'j1', content: 'a' },
        { role: 'assistant', job_id: 'j1', created_at: 'yesterday', content: 'b' },
        { role: 'assistant', job_id: 'j1', content: 'c' },
        { role: 'wizard', job_id: 'j2', created_at: '2026-05-01T10:00:00.000Z', content: 'd' },
        'junk', null] }],
    ];
    const results = {};
    for (const [name, route, failure] of cases) {
      service.clearInjections();
      service.inject(route, failure);
      const got = await inPage(session, `
        const response = await chat.fetchMessages('room1', { clientId: ${CLIENT_ID}, accessToken: 'share-secret' });
        if (!response.ok) return { error: (await chat.httpError(response, 'room1')).message };
        const list = chat.readMessageList(await chat.readAnswerJson(response));
        const shown = chat.foldSystemOutputs(chat.orderMessagesByJob(list.map((m) => chat.toChatMessage(m))), false);
        return { shown: shown.map((m) => [m.role, m.content.length > 20 ? m.content.length : m.content]) };`);
      results[name] = got.value ?? got;
    }
    assert.deepEqual(results['500 with an HTML page'], { error: 'HTTP 500' });
    assert.deepEqual(results['429 with Retry-After in seconds'], { error: 'HTTP 429 — Slow down Retry after 30 seconds.' });
    assert.match(results['429 with Retry-After as a date'].error, /^HTTP 429 Retry after (1[01]\d|120) seconds\.$/);
    assert.deepEqual(results['a string where a list is expected'], { shown: [] });
    assert.deepEqual(results['a body that stops halfway'], { shown: [] });
    assert.deepEqual(results['a 10 MB body'], { shown: [['assistant', 10_000_000]] });
    assert.deepEqual(results['odd records'], { shown: [['user', 'a'], ['assistant', 'b'], ['wizard', 'd']] });

    service.clearInjections();
    service.inject('GET /api/chat-rooms/:room/messages', { drop: true });
    const dropped = await inPage(session, `
      try { await chat.fetchMessages('room1', { clientId: ${CLIENT_ID}, accessToken: 'share-secret' }); return 'answered'; }
      catch (error) { return chat.errorText(error); }`);
    assert.equal(typeof dropped.value, 'string');
    assert.notEqual(dropped.value, 'answered');
    assert.doesNotMatch(dropped.value, /share-secret|client_id=/);

    const refused = await inPage(session, `
      const answers = await Promise.all(['../auth/me/email', 'room1?x=1', ''].map((id) => chat.fetchMessages(id, {})));
      return answers.map((a) => a.status);`);
    assert.deepEqual(refused.value, [404, 404, 404]);
    assert.equal(service.requests.filter((r) => r.path.includes('auth/me/email')).length, 0);
  });
});

test("the session check through the web view's own fetch: CORS for the app origin, a revoked token refused", async () => {
  let token;
  await withChatApp(async ({ session, service }) => {
    const check = () => inPage(session, `
      const response = await chat.checkSession(${CLIENT_ID}, { token: args[0] });
      return { status: response.status, body: await chat.readAnswerJson(response) };`, [token]);
    const signedIn = await check();
    assert.equal(signedIn.value?.status, 200, JSON.stringify(signedIn));
    assert.equal(signedIn.value.body.username, 'ann');
    const [request] = service.requestsTo('GET /auth/me');
    assert.equal(request.headers.origin, APP_ORIGIN);
    assert.equal(request.headers.authorization, `Bearer ${token}`);
    assert.ok(request.headers['x-client-id']);
    service.revokeToken(token);
    assert.equal((await check()).value?.status, 401);
  }, { seed: (service) => { ({ token } = service.addUser({ username: 'ann' })); } });
});

test("the e2e build collects the page's uncaught errors and unhandled rejections", async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    await session.execute(`
      setTimeout(() => { throw new Error('thrown late'); });
      Promise.reject(new Error('never caught'));`);
    const seen = await session.waitFor('return (window.__e2ePageErrors || []).length >= 2', { timeout: 5000 });
    assert.ok(seen, JSON.stringify(await pageErrors(session)));
    const errors = await pageErrors(session);
    assert.deepEqual(errors.map((e) => e.kind).sort(), ['error', 'unhandledrejection']);
    assert.ok(errors.some((e) => e.message.includes('thrown late')));
    assert.ok(errors.some((e) => e.message.includes('never caught')));
  }, { pageErrorsAllowed: true });
});
