// The chat session in the real app against the fake chat service: a room
// created, shared, joined by another client and polled both ways; an expired
// session; a restriction; a room deleted at the service; failures of the
// service that must leave the rooms as they were; the share link. Until the
// chat page exists the session is driven through the page's debug tools; the
// other client is the test itself, speaking HTTP to the fake.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { APP_ORIGIN, openPage, progress, saveScreenshot } from '../lib/app.mjs';
import { withChatApp } from '../lib/chat.mjs';

// Runs `body` in the page as an async function with the session tools as
// `session`, the chat client's protocol tools as `protocol` and the shell as `shell`.
async function inPage(driver, body, args = []) {
  const out = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const session = window.__OSTRILON_SESSION_DEBUG__;
     const protocol = window.__OSTRILON_CHAT_DEBUG__;
     const shell = window.__OSTRILON_SHELL_DEBUG__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ value: value === undefined ? null : JSON.parse(JSON.stringify(value)) }),
       (error) => done({ failure: String(error && error.message || error) }));`,
    args,
  );
  if (out.failure) throw new Error(`in page: ${out.failure}`);
  return out.value;
}

/** Opens the page again (with the debug tools) and starts the session. */
async function startSession(driver, route = '/') {
  await openPage(driver, `/?debug=true#${route}`);
  assert.ok(await driver.waitFor('return !!window.__OSTRILON_SESSION_DEBUG__'), 'the session tools did not load');
  await driver.execute('window.__OSTRILON_SESSION_DEBUG__.start()');
  assert.ok(await driver.waitFor('return window.__OSTRILON_SESSION_DEBUG__.state().loading === false'),
    'the session check did not end');
}

/** Stores a signed-in user whose token the service issued, then starts the session. */
async function signIn(driver, service, user, token) {
  await driver.execute(
    `localStorage.setItem('ostrilon_token', arguments[0]);
     localStorage.setItem('ostrilon_token_base', arguments[1]);
     localStorage.setItem('user', JSON.stringify(arguments[2]));`,
    [token, service.url, user]);
  await startSession(driver);
}

const state = (driver) => driver.execute('return JSON.parse(JSON.stringify(window.__OSTRILON_SESSION_DEBUG__.state()))');

async function until(driver, script, timeout = 8000) {
  const ok = await driver.waitFor(`const s = window.__OSTRILON_SESSION_DEBUG__.state(); return (${script});`, { timeout });
  assert.ok(ok, `never became true: ${script}`);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Another client of the service, as the service sees it: its own client id in its header. */
function client(service, id) {
  const send = async (method, path, body) => {
    const response = await fetch(service.url + path, {
      method,
      headers: { 'X-Client-Id': id, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return { status: response.status, body: await response.json().catch(() => null) };
  };
  return {
    join: (room, nickname) => send('POST', `/api/chat-rooms/${room}/join`, { client_id: id, nickname }),
    say: (room, nickname, text) => send('POST', '/api/jobs', {
      prompt: `${nickname}: ${text}`, job_type: 'txt2txt', visibility: 'private', chat_room_id: room,
      nickname, client_id: id, model: 'economy',
    }),
    messages: (room, after) => send('GET', `/api/chat-rooms/${room}/messages?client_id=${id}${after ? `&after=${encodeURIComponent(after)}` : ''}`),
  };
}

const anonymous = { storage: { ostrilon_disclaimer_accepted: 'true' } };

test('a room is created, shared, joined by another client and polled both ways; deleted, it goes for good', async () => {
  await withChatApp(async ({ session: driver, service }) => {
    await startSession(driver);
    const room = await inPage(driver, `return await session.call('createRoom');`);
    let s = await state(driver);
    assert.equal(s.currentRoom, room);
    assert.equal(s.isOwner, true);
    assert.equal(await driver.execute('return location.hash'), `#/${room}`);

    const link = await inPage(driver, `return await session.call('shareRoom');`);
    assert.equal(link, `${service.url}/chat/share/${room}`);
    assert.equal(service.state.rooms.get(room).visibility, 'unlisted');
    const dialogs = await driver.execute('return window.__OSTRILON_SESSION_DEBUG__.dialogs()');
    assert.deepEqual(dialogs.map((d) => d.kind), ['copy', 'alert']);
    assert.equal(dialogs[1].text, `Share link copied!\n\n${link}`);

    // Another client joins by the link and writes; the page sees it within one poll.
    const bob = client(service, 'client_bob');
    assert.equal((await bob.join(room, 'bob')).status, 200);
    const said = await bob.say(room, 'bob', 'hello from bob');
    assert.equal(said.status, 200);
    const before = Date.now();
    await until(driver, `s.messages.some((m) => m.content === 'bob: hello from bob')`, 5000);
    assert.ok(Date.now() - before < 4500, 'the message took longer than one poll');
    await until(driver, `s.members.some((m) => m.nickname === 'bob')`);
    const cursor = await driver.execute('return window.__OSTRILON_SESSION_DEBUG__.pollCursor()');
    assert.match(cursor, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    // The other way: what this client writes reaches the other client's poll.
    await inPage(driver, `
      const s = session.state();
      const r = await protocol.submitJob(protocol.jobRequest({ prompt: s.nickname + ': hi bob', roomId: args[0],
        nickname: s.nickname, clientId: s.clientId, model: 'standard' }));
      if (!r.ok) throw new Error('submit ' + r.status);`, [room]);
    service.finishJobs();
    const seen = await bob.messages(room, cursor);
    assert.equal(seen.status, 200);
    assert.ok(seen.body.messages.some((m) => m.content.endsWith(': hi bob') && m.role === 'user'));
    assert.ok(seen.body.messages.some((m) => m.content === 'Echo: hi bob' && m.role === 'assistant'));
    await until(driver, `s.messages.some((m) => m.content === 'Echo: hi bob')`, 5000);
    const polls = service.requestsTo('GET /api/chat-rooms/:room/messages').filter((r) => r.query.after);
    assert.ok(polls.length >= 1, 'the poll never sent a cursor');

    // The room's transcript is readable as a file.
    await inPage(driver, 'await session.mountTranscripts();');
    const found = await inPage(driver, `return await shell.runShellCommand('ls /chat_logs && grep -rn "hello from bob" /chat_logs');`);
    assert.equal(found.exitCode, 0, found.stderr);
    assert.match(found.stdout, new RegExp(room));
    assert.match(found.stdout, /chat\.txt:\d+:.*bob: hello from bob/);

    // The room is deleted at the service: it goes, and a fresh start does not bring it back.
    service.state.rooms.delete(room);
    await until(driver, `s.currentRoom === null && !s.rooms.some((r) => r.id === '${room}')`, 6000);
    assert.equal(await driver.execute(`return localStorage.getItem('ostrilon_chat_room_id')`), null);
    const joinsBefore = service.requestsTo('POST /api/chat-rooms/:room/join').length;
    await startSession(driver, `/${room}`);
    await pause(500);
    s = await state(driver);
    assert.equal(s.currentRoom, null);
    assert.ok(!s.rooms.some((r) => r.id === room));
    assert.equal(service.requestsTo('POST /api/chat-rooms/:room/join').length, joinsBefore,
      'a room deleted here was asked for again');
  }, { ...anonymous, screenshot: 'session-room-shared.png' });
});

test('a 401 during a session shows the expiry and resets; logout sends the token the service then refuses', async () => {
  await withChatApp(async ({ session: driver, service }) => {
    const { user, token } = service.addUser({ username: 'ann' });
    await signIn(driver, service, user, token);
    let s = await state(driver);
    assert.equal(s.user.id, user.id);
    const me = service.requestsTo('GET /auth/me').at(-1);
    assert.equal(me.headers.authorization, `Bearer ${token}`);
    assert.equal(me.headers['x-client-id'], s.clientId);
    const room = await inPage(driver, `return await session.call('createRoom');`);
    const oldClient = s.clientId;

    service.revokeToken(token);
    await inPage(driver, `await session.call('revalidateSession');`);
    s = await state(driver);
    assert.equal(s.sessionReset.reason, 'expired');
    assert.equal(s.roomNotice, 'Your session has expired. Please sign in again.');
    assert.notEqual(s.clientId, oldClient);
    assert.deepEqual([s.user, s.currentRoom, s.rooms], [null, null, []]);
    assert.equal(await driver.execute('return location.hash'), '#/');
    assert.equal(await driver.execute(`return localStorage.getItem('ostrilon_token')`), null);
    const polled = service.requestsTo('GET /api/chat-rooms/:room/messages').filter((r) => r.path.includes(room)).length;
    await pause(3500);
    assert.equal(service.requestsTo('GET /api/chat-rooms/:room/messages').filter((r) => r.path.includes(room)).length, polled,
      'the old room was still polled after the reset');
    await saveScreenshot(driver, 'session-expired.png');

    // Signed in again, then out: the token travels with the logout and is dead after it.
    const again = service.addUser({ username: 'ann2' });
    await signIn(driver, service, again.user, again.token);
    assert.equal((await state(driver)).user.id, again.user.id);
    await inPage(driver, `await session.call('logout');`);
    const logout = service.requestsTo('POST /auth/logout').at(-1);
    assert.equal(logout.headers.authorization, `Bearer ${again.token}`);
    s = await state(driver);
    assert.equal(s.sessionReset.reason, 'logout');
    assert.equal(s.roomNotice, '');
    const refused = await fetch(`${service.url}/auth/me`, { headers: { Authorization: `Bearer ${again.token}` } });
    assert.equal(refused.status, 401);
  }, anonymous);
});

test('a restriction answer raises the restriction state; failures of the service leave the rooms as they were', async () => {
  await withChatApp(async ({ session: driver, service }) => {
    await startSession(driver);
    const room = await inPage(driver, `return await session.call('createRoom');`);
    service.addMessage(room, { role: 'assistant', content: 'kept reply', job_id: 'keepjob', nickname: 'Ostrilon AI' });
    await until(driver, `s.messages.length === 1`, 5000);
    const snapshot = () => driver.execute(`return [localStorage.getItem('ostrilon_chat_rooms'), localStorage.getItem('ostrilon_chat_room_id'),
      JSON.stringify(window.__OSTRILON_SESSION_DEBUG__.transcripts()[arguments[0]].messages)]`, [room]);
    const before = await snapshot();
    const MESSAGES = 'GET /api/chat-rooms/:room/messages';

    const failures = [
      { status: 500, body: '<html><body>Internal Server Error</body></html>' },
      { status: 429, json: { error: 'Too many requests' }, headers: { 'retry-after': '30' } },
      { status: 200, body: '<html>not json</html>' },
      { status: 200, json: { messages: 'not a list' } },
      { status: 200, json: [{}, { role: 'user' }, null] },
      { drop: true },
      { truncate: true },
    ];
    for (const failure of failures) {
      progress(`the room poll under ${JSON.stringify(failure).slice(0, 60)}`);
      service.clearInjections();
      service.inject(MESSAGES, failure);
      const count = service.requestsTo(MESSAGES).length;
      await pause(3300);
      assert.ok(service.requestsTo(MESSAGES).length > count, `no poll met ${JSON.stringify(failure)}`);
      const s = await state(driver);
      assert.equal(s.currentRoom, room, `the room closed after ${JSON.stringify(failure)}`);
      assert.deepEqual(s.messages.map((m) => m.content), ['kept reply'], JSON.stringify(failure));
    }
    service.clearInjections();
    service.inject('GET /api/my-rooms', { status: 200, json: { rooms: 'not an array' } });
    await inPage(driver, `await session.call('refreshRoomList');`);
    assert.deepEqual(await snapshot(), before);

    // A poll that does not answer is given up after its time-out, and polling goes on.
    service.clearInjections();
    service.inject(MESSAGES, { delayMs: 12000, times: 1 });
    const slowStart = service.requestsTo(MESSAGES).length;
    await pause(3000 + 10500 + 3500);
    assert.ok(service.requestsTo(MESSAGES).length >= slowStart + 2, 'polling stopped after a slow answer');
    assert.equal((await state(driver)).currentRoom, room);
    assert.deepEqual(await snapshot(), before);

    // A restriction from the service: shown, stored, and the poll stops.
    service.inject(MESSAGES, { status: 403, json: { banned: true, ban_info: { reason: 'Spam', ban_type: 'temporary' } } });
    await until(driver, `s.restriction && s.restriction.reason === 'Spam'`, 6000);
    assert.deepEqual(JSON.parse(await driver.execute(`return localStorage.getItem('ostrilon_ban_info')`)),
      { reason: 'Spam', ban_type: 'temporary' });
    const polls = service.requestsTo(MESSAGES).length;
    await pause(3500);
    assert.equal(service.requestsTo(MESSAGES).length, polls, 'the poll went on under a restriction');
  }, { ...anonymous, screenshot: 'session-restricted.png' });
});

test('a share link opens the room for another client; a private room says why not', async () => {
  const seed = (service) => {
    service.createRoom({ id: 'sharedroom1', owner: 'client_owner', visibility: 'unlisted' });
    service.addMessage('sharedroom1', { role: 'user', content: 'owner: welcome', nickname: 'owner', client_id: 'client_owner', job_id: 'w1' });
    service.createRoom({ id: 'privateroom', owner: 'client_owner', visibility: 'private' });
  };
  await withChatApp(async ({ session: driver, service }) => {
    await openPage(driver, '/?debug=true#/share/privateroom');
    assert.ok(await driver.waitFor(`const h = document.querySelector('.share-route h2'); return h && h.textContent === 'Cannot Access Room'`));
    assert.match(await driver.execute(`return document.querySelector('.share-route').textContent`),
      /This room is private\. Ask the owner to make it shareable first\./);
    await saveScreenshot(driver, 'session-share-private.png');

    // A new document (the query differs), as a link opened from outside would be.
    await driver.execute('window.__e2eOldDocument = true');
    await driver.navigate(`${APP_ORIGIN}/?debug=true&from=link#/share/sharedroom1`);
    assert.ok(await driver.waitFor(`return !window.__e2eOldDocument && location.hash === '#/sharedroom1'`),
      'the share route did not hand over');
    assert.equal(JSON.parse(await driver.execute(`return localStorage.getItem('ostrilon_chat_room_id')`)), 'sharedroom1');
    // The chat session then opens the room and joins it again, with its nickname.
    assert.ok(await driver.waitFor('return !!window.__OSTRILON_SESSION_DEBUG__'));
    await driver.execute('window.__OSTRILON_SESSION_DEBUG__.start()');
    await until(driver, `s.currentRoom === 'sharedroom1' && s.messages.some((m) => m.content === 'owner: welcome')`);
    const joins = service.requestsTo('POST /api/chat-rooms/:room/join').filter((r) => r.path.includes('sharedroom1'));
    assert.deepEqual(Object.keys(joins[0].body), ['client_id']);
    assert.ok(joins.at(-1).body.nickname, 'the chat page joined without its nickname');
    assert.equal((await state(driver)).isOwner, false);
  }, { ...anonymous, seed });
});
