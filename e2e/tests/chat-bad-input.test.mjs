// The chat page and its neighbouring screens when the chat service answers badly: every
// route under a 500 error page, a 429 with Retry-After, an HTML page with status 200, a
// dropped connection and a slow answer on every request the screen makes; then the room
// operations under failures, answers with missing or mistyped fields, and a share link to
// a room that is gone. Each screen must say what went wrong in its own words, stay usable
// once the service is well again (type, send, switch rooms) and keep what is stored: the
// session, the room list and the settings.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, progress } from '../lib/app.mjs';
import { withChatApp } from '../lib/chat.mjs';
import {
  answerConfirm,
  answerHostDialog,
  clickSelector,
  pageState,
  press,
  saveScreenshot,
  seeText,
  sendMessage,
  typeInto,
  untilState,
} from '../lib/page-ui.mjs';

const CLIENT = 'client_ivy';
const ERROR_PAGE = '<!doctype html><html><head><title>500</title></head><body><h1>500 Internal Server Error</h1><p>nginx</p></body></html>';

const FAULTS = {
  'a 500 error page': { status: 500, body: ERROR_PAGE },
  'a 429 with Retry-After': { status: 429, json: { error: 'Too many requests', code: 'rate_limited' }, headers: { 'Retry-After': '30' } },
  'an HTML page with status 200': { status: 200, body: '<html><body><h1>Welcome to nginx!</h1></body></html>' },
  'a dropped connection': { drop: true },
  'a slow answer': { delayMs: 1200 },
};

// Everything a screen asks the service for while it loads.
const LOAD_REQUESTS = [
  'GET /auth/me', 'GET /api/auth/me', 'POST /api/claim-rooms', 'GET /api/my-rooms', 'GET /api/chat-rooms/:room',
  'POST /api/chat-rooms/:room/join', 'PUT /api/chat-rooms/:room/nickname', 'GET /api/chat-rooms/:room/messages',
  'GET /api/chat-rooms/:room/members', 'GET /api/tokens/balance', 'GET /api/models', 'POST /api/auth/verify-email',
  'POST /api/jobs',
];
// What the forms send when a person submits them.
const SUBMIT_REQUESTS = ['POST /api/feedback', 'POST /api/auth/reset-password', 'POST /auth/reset-password'];

/**
 * A signed-in user with a fixed client id and two rooms of her own, the first with two
 * messages, both in the stored room list; the first is the stored current room.
 */
function ivy({ member = false, long = false } = {}) {
  const storage = { ostrilon_disclaimer_accepted: 'true', ostrilon_client_id: CLIENT };
  const world = { storage };
  world.seed = (service) => {
    const { user, token } = service.addUser({ username: 'ivy', email: 'ivy@example.test' });
    const first = service.createRoom({ owner: CLIENT, ownerUser: user.id });
    const second = service.createRoom({ owner: CLIENT, ownerUser: user.id });
    service.addMessage(first.id, { role: 'user', content: 'ivy: first words', nickname: 'ivy', client_id: CLIENT, job_id: 'job_seed1' });
    service.addMessage(first.id, { role: 'assistant', content: 'Echo: first words', nickname: 'Ostrilon AI', client_id: CLIENT, job_id: 'job_seed1' });
    if (member) first.members.set('client_bea', { client_id: 'client_bea', nickname: 'Bea', role: 'member' });
    const rooms = [first.id, second.id];
    if (long) {
      // More than one page of history: the older page is the first five.
      const room = service.createRoom({ owner: CLIENT, ownerUser: user.id });
      for (let i = 1; i <= 55; i++) {
        service.addMessage(room.id, { role: 'user', content: `ivy: line ${i}`, nickname: 'ivy', client_id: CLIENT, job_id: `job_line${i}` });
      }
      rooms.push(room.id);
      world.long = room.id;
    }
    const entry = (id) => ({ id, lastMessage: '', createdAt: Date.now(), updatedAt: Date.now(), isShared: false });
    Object.assign(storage, {
      ostrilon_token: token,
      ostrilon_token_base: service.url,
      user: JSON.stringify(user),
      ostrilon_chat_rooms: JSON.stringify(rooms.map(entry)),
      ostrilon_chat_room_id: JSON.stringify(first.id),
    });
    Object.assign(world, { user, token, first: first.id, second: second.id });
  };
  return world;
}

/** What survives every fault: the session, the client, the rooms and the settings. */
async function storedFacts(session) {
  return session.execute(`const get = (k) => localStorage.getItem(k);
    let rooms = [];
    try { rooms = JSON.parse(get('ostrilon_chat_rooms')).map((r) => r.id).sort(); } catch {}
    let user = null;
    try { user = JSON.parse(get('user')).username; } catch {}
    return { token: get('ostrilon_token'), base: get('ostrilon_token_base'), user, client: get('ostrilon_client_id'),
      rooms, settings: get('ostrilon_settings'), accepted: get('ostrilon_disclaimer_accepted'),
      ban: get('ostrilon_ban_info') };`);
}

async function assertNothingLost(session, before, world, context) {
  const now = await storedFacts(session);
  assert.deepEqual(now, before, `${context}: stored facts changed`);
  for (const id of [world.first, world.second]) assert.ok(now.rooms.includes(id), `${context}: room ${id} was dropped`);
}

/** The chat page with the stored rooms and `room` open, whatever the service answered. */
async function seeChatPage(session, world, room, context) {
  // The sidebar may be a closed drawer of a narrow window: its text, not what shows.
  assert.ok(await session.waitFor("const el = document.querySelector('.sidebar'); return !!el && el.textContent.includes('Your Rooms')", { timeout: 15000 }),
    `${context}: no rooms sidebar`);
  for (const id of [world.first, world.second]) {
    assert.ok(await session.waitFor(`return !!document.querySelector('.room-item[data-room-id="${id}"]')`),
      `${context}: the stored room ${id} is not listed`);
  }
  await untilState(session, `s.currentRoom === ${JSON.stringify(room)}`, `${context}: room ${room} open`, 15000);
  assert.ok(await session.waitFor("return !!document.querySelector('.chat-input-area textarea')"), `${context}: no chat input`);
}

const chatScreen = (room) => async ({ session, world, context, fault }) => {
  await seeChatPage(session, world, world[room], context);
  // Its history failed to load: the room is open, empty, and says how to begin.
  if (fault !== 'a slow answer' && room === 'first') {
    await seeText(session, 'Start typing to work through something.', '.chat-messages');
  }
};

// Each screen: where it is, what it shows under the fault, and what a person then does
// there while the fault lasts.
const SCREENS = [
  { name: 'home', route: () => '/', check: chatScreen('first') },
  { name: 'a room id', route: (w) => `/${w.second}`, check: chatScreen('second') },
  { name: '/chat', route: () => '/chat', check: chatScreen('first') },
  { name: '/about', route: () => '/about', check: chatScreen('first') },
  { name: 'a two-segment route', route: (w) => `/rooms/${w.second}`, check: chatScreen('first') },
  {
    name: 'a room id outside the room pattern',
    route: () => '/not..a$room!',
    check: async (ctx) => {
      await chatScreen('first')(ctx);
      const asked = ctx.service.requests.filter((r) => r.path.includes('not..a') || r.path.includes('room!'));
      assert.deepEqual(asked.map((r) => r.path), [], 'the odd id reached the service');
    },
  },
  {
    name: '/share/:roomId',
    route: (w) => `/share/${w.first}`,
    check: async ({ session, world, fault, context }) => {
      // An answer that says nothing against joining lets the link through to the room.
      if (fault === 'an HTML page with status 200' || fault === 'a slow answer') {
        await seeChatPage(session, world, world.first, context);
        return;
      }
      await seeText(session, 'Cannot Access Room');
      await seeText(session, 'Failed to load room');
      await press(session, 'Go to Chat');
      await seeChatPage(session, world, world.first, context);
    },
  },
  {
    name: '/contact',
    route: () => '/contact',
    submit: true,
    check: async ({ session, fault }) => {
      await seeText(session, 'Contact Us');
      await typeInto(session, 'input[name=name]', 'Ivy');
      await typeInto(session, 'input[name=email]', 'ivy@example.test');
      await typeInto(session, 'input[name=subject]', 'Hello');
      await typeInto(session, 'textarea[name=message]', 'A question.');
      await press(session, 'Send Message');
      const shown = {
        'a 500 error page': 'Failed to send message. Please try again or email us directly.',
        'a 429 with Retry-After': 'Too many submissions. Please try again later.',
        'an HTML page with status 200': 'Message Sent!',
        'a dropped connection': 'Failed to send message. Please try again or email us directly.',
        'a slow answer': 'Message Sent!',
      }[fault];
      await seeText(session, shown);
      assert.equal(await session.execute("return document.body.innerText.includes('nginx')"), false);
    },
  },
  {
    name: '/verify-email',
    route: () => '/verify-email?token=t1',
    check: async ({ session, fault }) => {
      const shown = {
        'a 500 error page': 'Error: The answer was not readable.',
        'a 429 with Retry-After': 'Verification failed: Unknown error',
        'an HTML page with status 200': 'Error: The answer was not readable.',
        'a dropped connection': 'Error: ',
        'a slow answer': 'Email verified! Redirecting to chat...',
      }[fault];
      await seeText(session, shown, 'body', 15000);
      assert.equal(await session.execute("return document.body.innerText.includes('nginx')"), false);
    },
  },
  {
    name: '/reset-password',
    route: () => '/reset-password?token=r1',
    submit: true,
    check: async ({ session, fault }) => {
      await typeInto(session, 'input[name=new-password]', 'longer-pass');
      await typeInto(session, 'input[name=confirm-password]', 'longer-pass');
      await press(session, 'Reset Password', 'form');
      const shown = {
        'a 500 error page': 'Reset failed',
        'a 429 with Retry-After': 'Reset failed',
        'an HTML page with status 200': 'Password Reset!',
        'a dropped connection': 'Error: ',
        'a slow answer': 'Password Reset!',
      }[fault];
      await seeText(session, shown, 'body', 15000);
      assert.equal(await session.execute("return document.body.innerText.includes('nginx')"), false);
    },
  },
  {
    name: '/banned',
    route: () => '/banned',
    check: async ({ session, fault, world, context }) => {
      // The page checks the account at once: an answer that refuses nothing lets the user
      // back in, to the home route.
      if (fault === 'an HTML page with status 200' || fault === 'a slow answer') {
        await seeChatPage(session, world, world.first, context);
        return;
      }
      await seeText(session, 'Your access to this service has been restricted');
      await saveScreenshot(session, `bad-input-banned-${fault.replace(/\W+/g, '-')}`);
      await press(session, 'Check if my access has been restored');
      // A refusal for too many requests is no restriction; a server failure proves nothing.
      if (fault === 'a 429 with Retry-After') await seeChatPage(session, world, world.first, context);
      else await seeText(session, 'Your access is still restricted.');
    },
  },
];

// A new query makes every visit a fresh load of the page, never only a change of route.
let visits = 0;
const visit = (session, route) => openPage(session, `/?debug=true&visit=${++visits}#${route}`);

async function sweep(fault) {
  const world = ivy();
  await withChatApp(async ({ session, service }) => {
    await seeChatPage(session, world, world.first, 'before any fault');
    await seeText(session, 'Echo: first words', '.chat-messages');
    const before = await storedFacts(session);
    let sent = 0;
    for (const screen of SCREENS) {
      const context = `${screen.name} under ${fault}`;
      progress(context);
      await session.execute('localStorage.setItem("ostrilon_chat_room_id", JSON.stringify(arguments[0]))', [world.first]);
      for (const pattern of [...LOAD_REQUESTS, ...(screen.submit ? SUBMIT_REQUESTS : [])]) service.inject(pattern, FAULTS[fault]);
      await visit(session, screen.route(world));
      await screen.check({ session, service, world, fault, context });
      if (screen.name === 'home') await saveScreenshot(session, `bad-input-home-${fault.replace(/\W+/g, '-')}`);

      // The service is well again: the chat loads, takes a message and answers it.
      service.clearInjections();
      await session.execute('localStorage.setItem("ostrilon_chat_room_id", JSON.stringify(arguments[0]))', [world.first]);
      await visit(session, '/');
      await seeChatPage(session, world, world.first, `${context}, lifted`);
      await seeText(session, 'Echo: first words', '.chat-messages', 15000);
      const text = `after ${screen.name} ${++sent}`;
      await sendMessage(session, text);
      await seeText(session, `Echo: ${text}`, '.chat-messages', 20000);
      await assertNothingLost(session, before, world, context);
    }
    // The sidebar still switches rooms both ways.
    await clickSelector(session, `.room-item[data-room-id="${world.second}"]`);
    await untilState(session, `s.currentRoom === ${JSON.stringify(world.second)}`, 'the switch to the second room');
    await seeText(session, 'Start typing to work through something.', '.chat-messages');
    await clickSelector(session, `.room-item[data-room-id="${world.first}"]`);
    await seeText(session, 'Echo: first words', '.chat-messages');
    await assertNothingLost(session, before, world, `${fault}, at the end`);
  }, { seed: world.seed, storage: world.storage });
}

for (const fault of Object.keys(FAULTS)) {
  test(`every screen under ${fault} says so, recovers and keeps what is stored`, () => sweep(fault));
}

test('sending, switching, deleting, sharing and kicking under failures say so and change nothing', async () => {
  const world = ivy({ member: true });
  await withChatApp(async ({ session, service }) => {
    await session.setWindowRect({ width: 900, height: 700 });
    await seeChatPage(session, world, world.first, 'at the start');
    await seeText(session, 'Echo: first words', '.chat-messages');
    const before = await storedFacts(session);

    const sends = [
      ['a 500 error page', 'Failed to send message: HTTP 500'],
      ['a 429 with Retry-After', 'Failed to send message: HTTP 429 — Too many requests Retry after 30 seconds.'],
      ['a dropped connection', 'Failed to send message: '],
    ];
    for (const [i, [fault, shown]] of sends.entries()) {
      // A connection that dies before the answer is tried again by the web view's network
      // stack, as browsers do: the fault holds until the page has given up.
      service.inject('POST /api/jobs', FAULTS[fault]);
      await sendMessage(session, `try under ${fault}`);
      const last = await session.waitFor(
        `const all = document.querySelectorAll('.chat-messages .message-error');
         return all.length === arguments[0] && all[all.length - 1].innerText;`,
        { args: [i + 1], timeout: 20000 },
      );
      assert.ok(typeof last === 'string' && last.startsWith(shown), `${fault}: the failure shows ${last}`);
      assert.equal(service.jobs().length, 0, `${fault}: a job was made after all`);
      service.clearInjections();
    }
    assert.equal(await session.execute("return document.body.innerText.includes('nginx')"), false, 'the error page is on screen');
    await saveScreenshot(session, 'bad-input-send-failures-dark-900x700');
    await sendMessage(session, 'and now it works');
    await seeText(session, 'Echo: and now it works', '.chat-messages', 20000);

    // A switch whose join fails keeps the open room.
    service.inject('POST /api/chat-rooms/:room/join', { ...FAULTS['a 500 error page'], times: 1 });
    await clickSelector(session, `.room-item[data-room-id="${world.second}"]`);
    await seeText(session, 'Failed to switch rooms.', '.sidebar .room-notice');
    assert.equal((await pageState(session)).currentRoom, world.first);

    // A delete the service refuses with an error page leaves the room where it was.
    service.inject('DELETE /api/chat-rooms/:room', { ...FAULTS['a 500 error page'], times: 1 });
    await clickSelector(session, `.room-item[data-room-id="${world.second}"] .room-delete`);
    assert.match(await answerConfirm(session, true), /Delete this room\?/);
    await seeText(session, 'Failed to delete room. Please try again.', '.sidebar .room-notice');
    assert.ok(await session.execute(`return !!document.querySelector('.room-item[data-room-id="${world.second}"]')`));
    assert.ok(service.state.rooms.has(world.second));
    await saveScreenshot(session, 'bad-input-delete-failed-dark-900x700');

    // Sharing that the service refuses stays private.
    service.inject('PUT /api/chat-rooms/:room/visibility', { ...FAULTS['a 429 with Retry-After'], times: 1 });
    await clickSelector(session, '.visibility-button');
    await press(session, 'Make Shareable', '.share-dialog');
    assert.equal((await answerHostDialog(session, true)).text, 'Failed to share room');
    assert.equal((await pageState(session)).visibility, 'private');
    assert.equal(service.state.rooms.get(world.first).visibility, 'private');
    await press(session, 'Cancel', '.share-dialog');

    // A kick refused with a whole error page shows the short text, never the page.
    await press(session, '👥', '.chat-header');
    await seeText(session, 'Bea', '.members-sidebar');
    service.inject('DELETE /api/chat-rooms/:room/members/:member', { ...FAULTS['a 500 error page'], times: 1 });
    await clickSelector(session, '.member-kick');
    await press(session, 'Kick & Ban', '.kick-dialog');
    assert.equal((await answerHostDialog(session, true)).text, 'Failed to kick member');
    assert.ok(await session.execute("return !!document.querySelector('.kick-dialog')"), 'the kick dialog closed');
    await press(session, 'Cancel', '.kick-dialog');
    assert.ok(service.state.rooms.get(world.first).members.has('client_bea'));

    // A members answer without its list: the panel shows the assistant alone until the list comes back.
    service.inject('GET /api/chat-rooms/:room/members', { status: 200, json: { is_owner: true, room: { visibility: 'private' } } });
    assert.ok(await session.waitFor("return !document.querySelector('.members-sidebar').innerText.includes('Bea')", { timeout: 10000 }),
      'the members answer without members changed nothing');
    await seeText(session, 'Ostrilon AI', '.members-sidebar');
    await saveScreenshot(session, 'bad-input-members-without-list-dark-900x700');
    service.clearInjections();
    await seeText(session, 'Bea', '.members-sidebar');
    await clickSelector(session, '.panel-layer');

    // Still usable: a message, then the switch that failed before.
    await sendMessage(session, 'still here');
    await seeText(session, 'Echo: still here', '.chat-messages', 20000);
    await clickSelector(session, `.room-item[data-room-id="${world.second}"]`);
    await untilState(session, `s.currentRoom === ${JSON.stringify(world.second)}`, 'the switch');
    await assertNothingLost(session, { ...before, rooms: (await storedFacts(session)).rooms }, world, 'after the room operations');
    assert.equal(await session.execute("return JSON.parse(localStorage.getItem('ostrilon_chat_room_id'))"), world.second);
  }, { seed: world.seed, storage: world.storage });
});

test('creating, joining, older messages, mistyped answers and a link to a deleted room under failures', async () => {
  const world = ivy({ long: true });
  let gone;
  await withChatApp(async ({ session, service }) => {
    await session.setWindowRect({ width: 500, height: 400 });
    await seeChatPage(session, world, world.first, 'at the start');
    const before = await storedFacts(session);
    const openDrawer = async () => {
      await clickSelector(session, '.menu-button');
      assert.ok(await session.waitFor("return getComputedStyle(document.querySelector('.sidebar')).visibility === 'visible'"));
    };

    // A balance answer with texts for its numbers is no balance: nothing to show, no NaN.
    service.inject('GET /api/tokens/balance', {
      status: 200, json: { balance: '750', granted: '5', daily_grant: 'lots', max_balance: '1000', total_spent: null },
    });
    await visit(session, '/');
    await seeChatPage(session, world, world.first, 'a mistyped balance');
    await seeText(session, 'Echo: first words', '.chat-messages');
    assert.equal(await session.execute("return !!document.querySelector('.token-display')"), false);
    await openDrawer();
    await clickSelector(session, '.user-profile-menu .user-profile-name');
    await seeText(session, 'Token Balance', '.account-panel');
    await seeText(session, 'Remaining', '.account-panel');
    assert.equal(await session.execute("return document.body.innerText.includes('NaN')"), false);
    assert.equal(await session.execute("return document.querySelector('.account-panel').innerText.includes('750')"), false);
    await session.execute(`Array.from(document.querySelectorAll('.account-panel h3'))
      .find((h) => h.textContent === 'Token Balance').scrollIntoView({ block: 'start' })`);
    await saveScreenshot(session, 'bad-input-balance-strings-light-500x400');
    await clickSelector(session, '.panel-layer');
    service.clearInjections();
    await visit(session, '/');
    assert.ok(await session.waitFor("return !!document.querySelector('.chat-header .token-display')"), 'no balance once it reads well');

    // A new room the service cannot make: the page says so and starts over at the home route.
    service.inject('POST /api/chat-rooms', { ...FAULTS['a 500 error page'], times: 1 });
    await openDrawer();
    await press(session, '+ New Room', '.sidebar');
    await seeText(session, 'Failed to create new room.', '.chat-error');
    await saveScreenshot(session, 'bad-input-create-failed-light-500x400');
    await press(session, 'Create New Room');
    await seeChatPage(session, world, null, 'after the failed creation');
    await seeText(session, 'Start typing to work through something.', '.chat-messages');

    // Joining by id: a room that is not there, then one whose join fails.
    await openDrawer();
    await typeInto(session, '.join-room-input', 'ZZZZ-ZZZZ-ZZ');
    await press(session, 'Join', '.sidebar');
    assert.equal((await answerHostDialog(session, true)).text, 'Room not found. Check the Room ID and try again.');
    service.inject('POST /api/chat-rooms/:room/join', { ...FAULTS['a 429 with Retry-After'], times: 1 });
    await typeInto(session, '.join-room-input', world.second.toUpperCase());
    await press(session, 'Join', '.sidebar');
    await seeText(session, 'Failed to join room.', '.chat-error');
    await press(session, 'Retry');
    await seeChatPage(session, world, null, 'after the failed join');
    await openDrawer();
    await typeInto(session, '.join-room-input', world.second.toUpperCase());
    await press(session, 'Join', '.sidebar');
    await untilState(session, `s.currentRoom === ${JSON.stringify(world.second)}`, 'the join by id');

    // The older page fails: the button stays for another try, and the next one brings it.
    await openDrawer();
    await clickSelector(session, `.room-item[data-room-id="${world.long}"]`);
    await seeText(session, 'line 55', '.chat-messages');
    service.inject('GET /api/chat-rooms/:room/messages', { ...FAULTS['an HTML page with status 200'], query: { before: true }, times: 1 });
    const older = () => service.requestsTo('GET /api/chat-rooms/:room/messages').filter((r) => r.query.before);
    await press(session, 'Load Older Messages', '.chat-messages');
    const tried = async () => older().length === 1 && older()[0].status === 200;
    for (let i = 0; i < 50 && !(await tried()); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(await tried(), 'the older page was not asked for');
    const buttonBack = "return !!Array.from(document.querySelectorAll('.chat-messages button')).find((b) => b.textContent.trim() === 'Load Older Messages' && !b.disabled)";
    assert.ok(await session.waitFor(buttonBack), 'the failed older page took the button away');
    assert.equal((await pageState(session)).messages.length, 50);
    await press(session, 'Load Older Messages', '.chat-messages');
    await untilState(session, 's.messages.length === 55', 'the older page after the failure');
    await seeText(session, 'line 1', '.chat-messages');
    assert.ok(await session.waitFor("return !Array.from(document.querySelectorAll('.chat-messages button')).some((b) => b.textContent.trim() === 'Load Older Messages')"));
    assert.equal((await pageState(session)).messages.length, 55);

    // A share link to a room the service no longer has.
    gone = service.createRoom({ owner: 'client_other', visibility: 'unlisted' }).id;
    service.state.rooms.delete(gone);
    await visit(session, `/share/${gone}`);
    await seeText(session, 'Cannot Access Room');
    await seeText(session, 'Room not found');
    await saveScreenshot(session, 'bad-input-share-deleted-light-500x400');
    await press(session, 'Go to Chat');
    await seeChatPage(session, world, world.long, 'after the link');
    const after = await storedFacts(session);
    assert.ok(!after.rooms.includes(gone), 'the deleted room was added to the list');
    await sendMessage(session, 'after the link');
    await seeText(session, 'Echo: after the link', '.chat-messages', 20000);
    await assertNothingLost(session, { ...before, rooms: (await storedFacts(session)).rooms }, world, 'at the end');
  }, { seed: world.seed, storage: world.storage, settings: { theme: 'light' } });
});
