// The chat session in the real app against a loopback chat service: a room
// created, shared, joined by another client and polled both ways; an expired
// session; a restriction; a room deleted at the service; failures of the
// service that must leave the rooms as they were. Until the chat page exists
// the session is driven through the page's debug tools.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { APP_ORIGIN, openPage, saveScreenshot, withApp } from '../lib/app.mjs';
import { startSessionService } from './session-fake.mjs';

const USER = { id: 42, username: 'ann', email: 'ann@example.org', email_verified: true };

// Runs `body` in the page as an async function with the chat tools as
// `chat` and the page's service tools as `tools`; answers {value} or {failure}.
async function inPage(session, body, args = []) {
  const out = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const chat = window.__OSTRILON_SESSION_DEBUG__;
     const tools = window.__OSTRILON_DEBUG__;
     const shell = window.__OSTRILON_SHELL_DEBUG__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ value: value === undefined ? null : JSON.parse(JSON.stringify(value)) }),
       (error) => done({ failure: String(error && error.message || error) }));`,
    args,
  );
  if (out.failure) throw new Error(`in page: ${out.failure}`);
  return out.value;
}

// Points the page at the service (and optionally signs in), then opens it
// with the debug tools and starts the session.
async function openSession(session, service, { token = null, route = '/' } = {}) {
  await openPage(session, '/?debug=true#/');
  await session.execute(
    `localStorage.setItem('ostrilon_settings', JSON.stringify({ apiEnvironment: 'custom', customApiUrl: arguments[0] }));
     localStorage.setItem('ostrilon_disclaimer_accepted', 'true');
     if (arguments[1]) {
       localStorage.setItem('ostrilon_token', arguments[1]);
       localStorage.setItem('ostrilon_token_base', arguments[0]);
       localStorage.setItem('user', JSON.stringify(arguments[2]));
     }`,
    [service.url, token, USER],
  );
  await startAgain(session, route);
}

async function startAgain(session, route = '/') {
  await openPage(session, `/?debug=true#${route}`);
  assert.ok(await session.waitFor('return !!window.__OSTRILON_SESSION_DEBUG__'), 'the chat tools did not load');
  await session.execute('window.__OSTRILON_SESSION_DEBUG__.start()');
  assert.ok(await session.waitFor('return window.__OSTRILON_SESSION_DEBUG__.state().loading === false'), 'the session check did not end');
}

const state = (session) => session.execute('return JSON.parse(JSON.stringify(window.__OSTRILON_SESSION_DEBUG__.state()))');

async function until(session, script, timeout = 8000) {
  const ok = await session.waitFor(`const s = window.__OSTRILON_SESSION_DEBUG__.state(); return (${script});`, { timeout });
  assert.ok(ok, `never became true: ${script}`);
}

test('a room is created, shared, joined by another client and polled both ways', async () => {
  const service = await startSessionService();
  try {
    await withApp(async ({ session }) => {
      await openSession(session, service);
      const room = await inPage(session, `return await chat.call('createRoom');`);
      assert.match(room, /^e2eroom\d+$/);
      let s = await state(session);
      assert.equal(s.currentRoom, room);
      assert.equal(s.isOwner, true);
      assert.equal(await session.execute('return location.hash'), `#/${room}`);

      const link = await inPage(session, `return await chat.call('shareRoom');`);
      assert.equal(link, `${service.url}/chat/share/${room}`);
      assert.equal(service.rooms.get(room).visibility, 'unlisted');
      const dialogs = await session.execute('return window.__OSTRILON_SESSION_DEBUG__.dialogs()');
      assert.deepEqual(dialogs.map((d) => d.kind), ['copy', 'alert']);
      assert.equal(dialogs[1].text, `Share link copied!\n\n${link}`);

      // Another client joins by the link and writes; the page sees it within one poll.
      assert.ok(service.join(room, 'client_bob', 'bob'));
      const sent = service.post(room, { role: 'user', content: 'bob: hello from bob', nickname: 'bob', client_id: 'client_bob', job_id: 'bobjob1' });
      const before = Date.now();
      await until(session, `s.messages.some((m) => m.content === 'bob: hello from bob')`, 5000);
      assert.ok(Date.now() - before < 4500, 'the message took longer than one poll');
      await until(session, `s.members.some((m) => m.nickname === 'bob')`);
      assert.equal(await session.execute('return window.__OSTRILON_SESSION_DEBUG__.pollCursor()'), sent.created_at);

      // The other way: what this client writes reaches the other client's poll.
      await inPage(session, `
        // The chat layer's fetch: the room and job headers are its own.
        const r = await window.__OSTRILON_CHAT_DEBUG__.chatApiFetch('/api/jobs', { method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ prompt: 'hi bob', job_type: 'txt2txt', visibility: 'private', chat_room_id: args[0],
                                 nickname: chat.state().nickname, client_id: chat.state().clientId, model: 'standard' }) });
        if (!r.ok) throw new Error('submit ' + r.status);`, [room]);
      const seen = service.messagesFor(room, 'client_bob', sent.created_at);
      assert.deepEqual(seen.map((m) => m.content.endsWith('hi bob') || m.content === 'Echo: hi bob'), [true, true]);
      await until(session, `s.messages.some((m) => m.content === 'Echo: hi bob')`, 5000);
      const polls = service.requests('messages').filter((r) => r.query.after);
      assert.ok(polls.length >= 1, 'the poll never sent a cursor');

      // The transcript of the room is readable as a file.
      await inPage(session, 'await chat.mountTranscripts();');
      const listing = await inPage(session, `return await shell.runShellCommand('ls /chat_logs && grep -rn "hello from bob" /chat_logs');`);
      assert.equal(listing.exitCode, 0, listing.stderr);
      assert.match(listing.stdout, new RegExp(room));
      assert.match(listing.stdout, /chat\.txt:\d+:.*bob: hello from bob/);
      await saveScreenshot(session, 'session-room-shared.png');

      // The room is deleted at the service: it goes, and a fresh start does not bring it back.
      service.rooms.delete(room);
      await until(session, `s.currentRoom === null && !s.rooms.some((r) => r.id === '${room}')`, 6000);
      assert.equal(await session.execute(`return localStorage.getItem('ostrilon_chat_room_id')`), null);
      await startAgain(session, `/${room}`);
      await new Promise((r) => setTimeout(r, 500));
      s = await state(session);
      assert.equal(s.currentRoom, null);
      assert.ok(!s.rooms.some((r) => r.id === room));
      assert.equal(service.requests('join').filter((r) => r.path.includes(room)).length, 0,
        'a room deleted here was asked for again');
    });
  } finally {
    await service.close();
  }
});

test('a 401 during a session shows the expiry and resets; logout sends the token the service then refuses', async () => {
  const service = await startSessionService();
  service.users.set('tok-ann', USER);
  try {
    await withApp(async ({ session }) => {
      await openSession(session, service, { token: 'tok-ann' });
      let s = await state(session);
      assert.deepEqual(s.user, USER);
      const me = service.requests('me').at(-1);
      assert.equal(me.headers.authorization, 'Bearer tok-ann');
      assert.equal(me.headers['x-client-id'], s.clientId);
      const room = await inPage(session, `return await chat.call('createRoom');`);
      const oldClient = s.clientId;

      service.revoked.add('tok-ann');
      await inPage(session, `await chat.call('revalidateSession');`);
      s = await state(session);
      assert.equal(s.sessionReset.reason, 'expired');
      assert.equal(s.roomNotice, 'Your session has expired. Please sign in again.');
      assert.notEqual(s.clientId, oldClient);
      assert.deepEqual([s.user, s.currentRoom, s.rooms], [null, null, []]);
      assert.equal(await session.execute('return location.hash'), '#/');
      assert.equal(await session.execute(`return localStorage.getItem('ostrilon_token')`), null);
      const polled = service.requests('messages').length;
      await new Promise((r) => setTimeout(r, 3500));
      assert.equal(service.requests('messages').filter((r) => r.path.includes(room)).length, polled,
        'the old room was still polled after the reset');
      await saveScreenshot(session, 'session-expired.png');

      // Sign in again, then out: the token travels with the logout and is dead after it.
      service.users.set('tok-ann-2', USER);
      await session.execute(
        `localStorage.setItem('ostrilon_token', 'tok-ann-2'); localStorage.setItem('ostrilon_token_base', arguments[0]);`, [service.url]);
      await inPage(session, `await chat.call('revalidateSession');`);
      assert.deepEqual((await state(session)).user, USER);
      await inPage(session, `await chat.call('logout');`);
      const logout = service.requests('logout').at(-1);
      assert.equal(logout.headers.authorization, 'Bearer tok-ann-2');
      assert.ok(service.revoked.has('tok-ann-2'));
      s = await state(session);
      assert.equal(s.sessionReset.reason, 'logout');
      assert.equal(s.roomNotice, '');
    });
  } finally {
    await service.close();
  }
});

test('a restriction answer raises the restriction state; failures of the service leave the rooms as they were', async () => {
  const service = await startSessionService();
  try {
    await withApp(async ({ session }) => {
      await openSession(session, service);
      const room = await inPage(session, `return await chat.call('createRoom');`);
      service.post(room, { role: 'assistant', content: 'kept reply', job_id: 'keepjob', nickname: 'Ostrilon AI' });
      await until(session, `s.messages.length === 1`, 5000);
      const snapshot = () => session.execute(`return [localStorage.getItem('ostrilon_chat_rooms'), localStorage.getItem('ostrilon_chat_room_id'),
        JSON.stringify(window.__OSTRILON_SESSION_DEBUG__.transcripts()[arguments[0]].messages)]`, [room]);
      const before = await snapshot();

      const failures = [
        { status: 500, body: '<html><body>Internal Server Error</body></html>' },
        { status: 429, body: { error: 'Too many requests' } },
        { status: 200, body: '<html>not json</html>' },
        { status: 200, body: { messages: 'not a list' } },
        { status: 200, body: [{}, { role: 'user' }, null] },
        { drop: true },
      ];
      for (const failure of failures) {
        service.inject('messages', failure);
        const count = service.requests('messages').length;
        assert.ok(await session.waitFor(`return arguments[0]`, { args: [true] }));
        await new Promise((r) => setTimeout(r, 3300));
        assert.ok(service.requests('messages').length > count, `no poll met ${JSON.stringify(failure)}`);
        const s = await state(session);
        assert.equal(s.currentRoom, room, `the room closed after ${JSON.stringify(failure)}`);
        assert.deepEqual(s.messages.map((m) => m.content), ['kept reply']);
      }
      service.inject('myRooms', { status: 200, body: { rooms: 'not an array' } });
      await inPage(session, `await chat.call('refreshRoomList');`);
      assert.deepEqual(await snapshot(), before);

      // A poll that does not answer is given up after its time-out, and polling goes on.
      service.clear();
      service.inject('messages', { delayMs: 12000, once: true });
      const slowStart = service.requests('messages').length;
      await new Promise((r) => setTimeout(r, 3000 + 10500 + 3500));
      assert.ok(service.requests('messages').length >= slowStart + 2, 'polling stopped after a slow answer');
      assert.equal((await state(session)).currentRoom, room);
      assert.deepEqual(await snapshot(), before);

      // A restriction from the service: shown, stored, and the poll stops.
      service.inject('messages', { status: 403, body: { banned: true, ban_info: { reason: 'Spam', ban_type: 'temporary' } } });
      await until(session, `s.restriction && s.restriction.reason === 'Spam'`, 6000);
      assert.deepEqual(JSON.parse(await session.execute(`return localStorage.getItem('ostrilon_ban_info')`)),
        { reason: 'Spam', ban_type: 'temporary' });
      const polls = service.requests('messages').length;
      await new Promise((r) => setTimeout(r, 3500));
      assert.equal(service.requests('messages').length, polls, 'the poll went on under a restriction');
      await saveScreenshot(session, 'session-restricted.png');
    });
  } finally {
    await service.close();
  }
});

test('a share link opens the room for another client; a private room says why not', async () => {
  const service = await startSessionService();
  try {
    service.rooms.set('sharedroom1', { owner: 'client_owner', visibility: 'unlisted', members: new Map([['client_owner', 'owner']]), messages: [], created_at: '2026-01-01T00:00:00.000Z' });
    service.post('sharedroom1', { role: 'user', content: 'owner: welcome', nickname: 'owner', client_id: 'client_owner', job_id: 'w1' });
    service.rooms.set('privateroom', { owner: 'client_owner', visibility: 'private', members: new Map([['client_owner', 'owner']]), messages: [], created_at: '2026-01-01T00:00:00.000Z' });
    await withApp(async ({ session }) => {
      await openSession(session, service);
      await openPage(session, '/?debug=true#/share/privateroom');
      assert.ok(await session.waitFor(`const h = document.querySelector('.share-route h2'); return h && h.textContent === 'Cannot Access Room'`));
      assert.match(await session.execute(`return document.querySelector('.share-route').textContent`),
        /This room is private\. Ask the owner to make it shareable first\./);
      await saveScreenshot(session, 'session-share-private.png');

      // A new document (the query differs), as a link opened from outside would be.
      await session.execute('window.__e2eOldDocument = true');
      await session.navigate(`${APP_ORIGIN}/?debug=true&from=link#/share/sharedroom1`);
      assert.ok(await session.waitFor(`return !window.__e2eOldDocument && location.hash === '#/sharedroom1'`),
        'the share route did not hand over');
      assert.equal(JSON.parse(await session.execute(`return localStorage.getItem('ostrilon_chat_room_id')`)), 'sharedroom1');
      // The chat session then opens the room and joins it with its nickname.
      assert.ok(await session.waitFor('return !!window.__OSTRILON_SESSION_DEBUG__'));
      await session.execute('window.__OSTRILON_SESSION_DEBUG__.start()');
      await until(session, `s.currentRoom === 'sharedroom1' && s.messages.some((m) => m.content === 'owner: welcome')`);
      const joins = service.requests('join').filter((r) => r.path.includes('sharedroom1'));
      assert.deepEqual(Object.keys(joins[0].body), ['client_id']);
      assert.ok(joins.at(-1).body.nickname, 'the chat page joined without its nickname');
      assert.equal((await state(session)).isOwner, false);
    });
  } finally {
    await service.close();
  }
});
