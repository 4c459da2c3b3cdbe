// A message's way from the input to its bubble in the real window, where it can go wrong:
// retrying one of two failures, a nickname that is not one word, the chat commands that
// strike lines, the first message of a page (before the room restore, twice at once, when no
// room can be made), requests that never answer, the bar that finishes, and the room
// operations whose ids or records could get lost on the way (kick, report, tier, join).
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { typedText } from "../fakes/chat-service.mjs";
import { FIRST_RUN_ACCEPTED, withChatApp } from "../lib/chat.mjs";
import { clickSelector, press, saveScreenshot, seeText, sendMessage, typeInto, untilState } from "../lib/page-ui.mjs";

const CLIENT = "client_window";
const storage = (extra = {}) => ({ ...FIRST_RUN_ACCEPTED, ostrilon_client_id: CLIENT, ...extra });
const inputValue = (session) => session.execute("return document.querySelector('.chat-input-area textarea').value");
const shownText = (session) => session.execute("return document.querySelector('.chat-messages').innerText");
const submissions = (service) => service.requestsTo("POST /api/jobs").map((r) => r.body);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function newRoom(session) {
  await press(session, "+ New Room", ".sidebar");
  await untilState(session, "!!s.currentRoom", "a room opened");
  return session.execute("return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom");
}

async function until(session, script, what, timeout = 30000) {
  if (await session.waitFor(script, { timeout })) return;
  const shown = await session.execute("return document.body.innerText").catch(() => "?");
  assert.fail(`never happened: ${what}; the page shows:\n${shown}`);
}

test("Retry sends its own message's text and job, and puts the text into the input every time", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await newRoom(session);
      await sendMessage(session, "[fail] first");
      await until(session, "return document.querySelectorAll('.message-error').length === 1", "the first failure");
      await sendMessage(session, "[fail] second");
      await until(session, "return document.querySelectorAll('.message-error').length === 2", "the second failure");
      const [jobA] = service.jobs();
      await clickSelector(session, ".message-error .message-retry");
      assert.ok(await session.waitFor("return document.querySelector('.chat-input-area textarea').value === '[fail] first'"));
      for (let i = 0; i < 50 && submissions(service).length < 3; i++) await sleep(100);
      const retry = submissions(service)[2];
      assert.equal(typedText(retry.prompt), "[fail] first");
      assert.equal(retry.parent_job_id, jobA.id);
      assert.equal(retry.is_retry, true);
      // The same text again, after the input was emptied, comes back again.
      await typeInto(session, ".chat-input-area textarea", "");
      await clickSelector(session, ".message-error .message-retry");
      assert.ok(
        await session.waitFor("return document.querySelector('.chat-input-area textarea').value === '[fail] first'"),
        `the second Retry left the input as: ${JSON.stringify(await inputValue(session))}`,
      );
      await saveScreenshot(session, "chat-turns-retry");
    },
    { storage: storage() },
  );
});

test("a nickname with a dot or a blank shows the own message once, and struck lines leave the screen", async () => {
  for (const nickname of ["ann.lee", "Ann Lee"]) {
    await withChatApp(
      async ({ session }) => {
        await newRoom(session);
        await sendMessage(session, "hello from me");
        await until(session, "return document.querySelector('.chat-messages').innerText.includes('Echo:')", "the reply");
        // Two room polls after the reply: the service's copy must not add a second bubble.
        await sleep(7000);
        const own = await session.execute(`return Array.from(document.querySelectorAll('.message-wrapper.user .message-plain-text'))
          .map((el) => el.innerText).filter((text) => text.includes('hello from me'))`);
        assert.deepEqual(own, ["hello from me"], `the own message shows as ${JSON.stringify(own)}`);

        if (nickname !== "ann.lee") return;
        for (const line of ["two", "strike", "system: be brief", "dnr: remember this", "strike 5"]) {
          await sendMessage(session, line);
          await sleep(line === "two" ? 2500 : 300);
        }
        await seeText(session, "messages removed", ".chat-messages");
        assert.ok(!(await shownText(session)).includes("be brief"), "a struck line is still on screen");
        await sendMessage(session, "reset");
        await seeText(session, "(chat log reset)", ".chat-messages");
        assert.ok(!(await shownText(session)).includes("be brief"), "the new room shows a struck line");
      },
      {
        storage: storage({ ostrilon_anonymous_identity: JSON.stringify({ clientId: CLIENT, nickname }) }),
      },
    );
  }
});

test("the owner kicks a member whose id holds '/', '?' and '#' at that member's own path", async () => {
  const odd = "m/../x?y#z";
  await withChatApp(
    async ({ session, service }) => {
      const room = await newRoom(session);
      service.state.rooms.get(room).visibility = "unlisted";
      const joined = await fetch(`${service.url}/api/chat-rooms/${room}/join`, {
        method: "POST",
        headers: { "content-type": "application/json", "x-client-id": odd },
        body: JSON.stringify({ client_id: odd, nickname: "Odd" }),
      });
      assert.equal(joined.status, 200);
      await clickSelector(session, "button[title='Room Members']");
      await seeText(session, "Odd", ".members-sidebar");
      await clickSelector(session, ".member-kick");
      await press(session, "Kick & Ban", ".kick-dialog");
      for (let i = 0; i < 50 && service.requestsTo("DELETE /api/chat-rooms/:room/members/:member").length === 0; i++) await sleep(100);
      const deletes = service.requests.filter((r) => r.method === "DELETE").map((r) => r.path);
      assert.deepEqual(deletes, [`/api/chat-rooms/${room}/members/${encodeURIComponent(odd)}`]);
    },
    { storage: storage() },
  );
});

test("a tier picked before any room, the report's last job, the account panel's model list and the build name", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await press(session, "Economy", ".model-selector");
      await until(session, "return document.querySelector('.model-option-selected').textContent.includes('Economy')", "Economy selected");
      await sendMessage(session, "cheap please");
      await until(session, "return document.querySelector('.chat-messages').innerText.includes('Echo: cheap please')", "the reply", 20000);
      const [job] = service.jobs();
      assert.equal(job.model_tier, "economy");

      const modelsBefore = service.requestsTo("GET /api/models").length;
      await clickSelector(session, ".token-display-clickable");
      await until(session, "return !!document.querySelector('[aria-label=\"My Account\"].open, .account-panel.open')", "the account panel");
      for (let i = 0; i < 50 && service.requestsTo("GET /api/models").length === modelsBefore; i++) await sleep(100);
      assert.ok(service.requestsTo("GET /api/models").length > modelsBefore, "opening the account panel asked for no model list");
      await clickSelector(session, ".panel-layer");

      await press(session, "💬 Feedback", ".chat-header");
      await typeInto(session, ".report-issue-form textarea", "all fine");
      await clickSelector(session, ".report-issue-form button[type=submit]");
      for (let i = 0; i < 50 && service.state.feedback.length === 0; i++) await sleep(100);
      const [report] = service.state.feedback;
      assert.equal(report.last_submitted_job_id, job.id);
    },
    { storage: storage() },
  );
});

test("a text typed before the room restore settles goes to the restored room, once", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await until(session, "const t = document.querySelector('.chat-input-area textarea'); return !!t && !t.disabled", "an input");
      await sendMessage(session, "early bird");
      await until(
        session,
        "return document.querySelector('.chat-messages').innerText.includes('Echo: early bird')",
        "the early message's reply",
        30000,
      );
      assert.equal(service.state.rooms.size, 1, "the early message made a room of its own");
      const mine = service.messagesOf("keptroom01").filter((m) => m.role === "user");
      assert.deepEqual(mine.map((m) => typedText(m.content)), ["early bird"]);
    },
    {
      storage: storage({ ostrilon_chat_room_id: JSON.stringify("keptroom01") }),
      seed: (service) => {
        service.createRoom({ id: "keptroom01", owner: CLIENT });
        // The restore's join answers late: the text is typed while it waits.
        service.inject("POST /api/chat-rooms/:room/join", { delayMs: 4000, times: 1 });
      },
    },
  );
});

test("two quick sends with no room open make one room and keep both messages", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await until(session, "const t = document.querySelector('.chat-input-area textarea'); return !!t && !t.disabled", "an input");
      await untilState(session, "!s.loading", "the session check");
      // The first text is typed for real: a value set from script while a render of the page
      // is pending is written back to empty before the page sees it. The second follows the
      // first submit within the same task, before the room's creation can answer.
      await typeInto(session, ".chat-input-area textarea", "quick one");
      const second = await session.execute(`
        const form = document.querySelector('form.chat-input-area');
        const field = form.querySelector('textarea');
        form.requestSubmit();
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, 'quick two');
        field.dispatchEvent(new Event('input', { bubbles: true }));
        const kept = field.value;
        form.requestSubmit();
        return kept;`);
      assert.equal(second, "quick two");
      await until(
        session,
        "const t = document.querySelector('.chat-messages').innerText; return t.includes('Echo: quick one') && t.includes('Echo: quick two')",
        "both replies",
        30000,
      );
      assert.equal(service.state.rooms.size, 1);
    },
    { storage: storage() },
  );
});

test("a message typed when no room can be made stays as the input's draft across Retry", async () => {
  await withChatApp(
    async ({ session }) => {
      await untilState(session, "!s.loading", "the session check");
      await sendMessage(session, "keep my words");
      await seeText(session, "Failed to create new room.");
      await press(session, "Retry");
      await until(
        session,
        "const t = document.querySelector('.chat-input-area textarea'); return !!t && t.value === 'keep my words'",
        "the draft back in the input",
      );
    },
    {
      storage: storage(),
      seed: (service) => service.inject("POST /api/chat-rooms", { status: 500, json: { error: "down" }, times: 1 }),
    },
  );
});

test("the bar fills to 100 before it goes, and a status request that never answers does not hold the reply", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await newRoom(session);
      await session.execute(`
        window.__bar = [];
        new MutationObserver(() => {
          for (const bar of document.querySelectorAll('[role=progressbar][aria-valuenow]'))
            window.__bar.push(Number(bar.getAttribute('aria-valuenow')));
        }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-valuenow'] });`);
      await sendMessage(session, "show the bar");
      await until(session, "return document.querySelector('.chat-messages').innerText.includes('Echo: show the bar')", "the reply");
      await until(session, "return !document.querySelector('[role=progressbar]')", "the bar gone");
      const values = await session.execute("return window.__bar");
      assert.ok(values.some((v) => v > 0 && v < 100), `the bar never showed the service's figure: ${JSON.stringify(values)}`);
      assert.equal(values.at(-1), 100, `the bar went from ${JSON.stringify(values)} without filling`);

      service.inject("GET /api/jobs/:job", { delayMs: 120000, times: 1 });
      await sendMessage(session, "are you there");
      await until(
        session,
        "return document.querySelector('.chat-messages').innerText.includes('Echo: are you there')",
        "the reply after a hung status request",
        30000,
      );
      await until(session, "return !document.querySelector('.pending-reply')", "the reply no longer pending");
    },
    {
      storage: storage(),
      service: {
        stepMs: 400,
        steps: [
          { status: "created", status_detail: "queued" },
          { status: "claimed", status_detail: "claimed" },
          { status: "processing", status_detail: "processing", progress: 30 },
          { status: "processing", status_detail: "processing", progress: 70 },
        ],
      },
    },
  );
});

test("a page reset closes the sign-in dialog, and join by id empties its field and closes the drawer", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await session.setWindowRect({ width: 500, height: 800 });
      service.createRoom({ id: "joinme1234", owner: "client_other", visibility: "unlisted" });
      await clickSelector(session, ".menu-button");
      await press(session, "Sign In", ".sidebar");
      await until(session, "return !!document.querySelector('.login-overlay, [role=dialog]')", "the sign-in dialog");
      // Another window of the app signs out: a new client id in the shared storage.
      await session.execute(`
        localStorage.setItem('ostrilon_client_id', 'client_after_reset');
        window.dispatchEvent(new StorageEvent('storage', { key: 'ostrilon_client_id', storageArea: localStorage }));`);
      await until(session, "return !document.querySelector('.login-overlay, [role=dialog]')", "the dialog closed by the reset");
      // The page after the reset mounts its folder again.
      await until(
        session,
        "const m = window.__OSTRILON_MOUNTS_DEBUG__; return !!m && m.status().mounts.some((x) => x.root === '/home/user/workspace')",
        "the mounts after the reset",
      );

      await clickSelector(session, ".menu-button");
      await typeInto(session, ".join-room-input", "JOIN-ME12-34");
      await press(session, "Join", ".join-room");
      await untilState(session, "s.currentRoom === 'joinme1234'", "the joined room");
      await until(session, "return document.querySelector('.join-room-input').value === ''", "the join field emptied");
      await until(
        session,
        "return getComputedStyle(document.querySelector('.sidebar')).visibility !== 'visible'",
        "the drawer closed",
      );
    },
    { storage: storage() },
  );
});

test("Test Connection ends within 15 s against a server that accepts and never answers", async () => {
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  try {
    await withChatApp(
      async ({ session }) => {
        await clickSelector(session, 'button[title="Settings"]');
        await seeText(session, "Application Settings");
        await session.execute(`
          const select = document.querySelector('select[name=backendType]');
          Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'ollama');
          select.dispatchEvent(new Event('change', { bubbles: true }));`);
        await typeInto(session, "input[name=customApiUrl]", `http://127.0.0.1:${silent.address().port}`);
        const started = Date.now();
        await press(session, "Test Connection");
        await seeText(session, "Testing...");
        await seeText(session, "Connection failed", "body", 16000);
        assert.ok(Date.now() - started < 16000);
        await press(session, "Cancel");
      },
      { storage: storage() },
    );
  } finally {
    for (const socket of held) socket.destroy();
    silent.close();
  }
});

test("a signed-in user's sixty rooms all show, and a report names this build's script", async () => {
  let oldest = null;
  // Filled in by the seed, once the service has made the user.
  const seeded = storage();
  await withChatApp(
    async ({ session, service }) => {
      await until(
        session,
        "return document.querySelectorAll('.sidebar .room-item').length === 60",
        "all sixty rooms in the sidebar",
      );
      await untilState(session, `s.rooms.some((r) => r.id === ${JSON.stringify(oldest)})`, "the oldest room listed");

      await press(session, "+ New Room", ".sidebar");
      await untilState(session, "!!s.currentRoom", "a room opened");
      service.inject("POST /api/jobs", { status: 500, json: { error: "down" }, times: 1 });
      await sendMessage(session, "this fails");
      await until(session, "return !!document.querySelector('.message-error .message-report')", "the failed message");
      await clickSelector(session, ".message-error .message-report");
      await typeInto(session, ".report-issue-form textarea", "it failed");
      await clickSelector(session, ".report-issue-form button[type=submit]");
      for (let i = 0; i < 50 && service.state.feedback.length === 0; i++) await sleep(100);
      const [report] = service.state.feedback;
      assert.match(String(report?.diagnostics?.frontend_build), /^index-[\w-]+\.js$/);
    },
    {
      storage: seeded,
      seed: (service) => {
        const { user, token } = service.addUser({ username: "sam", email: "sam@example.test" });
        for (let i = 0; i < 60; i++) {
          const room = service.createRoom({ owner: CLIENT, ownerUser: user.id });
          oldest ??= room.id;
        }
        Object.assign(seeded, { ostrilon_token: token, ostrilon_token_base: service.url, user: JSON.stringify(user) });
      },
    },
  );
});

test("every read of a room's transcript asks the service: a withdrawn room is no longer read", async () => {
  await withChatApp(
    async ({ session, service }) => {
      const room = await newRoom(session);
      await sendMessage(session, "remember me");
      await until(session, "return document.querySelector('.chat-messages').innerText.includes('Echo: remember me')", "the reply");
      const cat = () =>
        session.executeAsync(
          `const done = arguments[arguments.length - 1];
           window.__OSTRILON_SHELL_DEBUG__.runShellCommand('cat /chat_logs/' + arguments[0] + '/chat.txt')
             .then((r) => done({ code: r.exitCode, out: r.stdout, err: r.stderr }), (e) => done({ code: -1, err: String(e) }));`,
          [room],
        );
      await until(
        session,
        "const m = window.__OSTRILON_MOUNTS_DEBUG__; return !!m && m.status().mounts.some((x) => x.root === '/chat_logs') && !!window.__OSTRILON_SHELL_DEBUG__",
        "the transcripts mounted",
      );
      let first = await cat();
      for (let i = 0; i < 30 && !(first.code === 0 && first.out.includes("Echo: remember me")); i++) {
        await sleep(200);
        first = await cat();
      }
      assert.equal(first.code, 0, first.err);
      service.state.rooms.delete(room);
      const second = await cat();
      assert.notEqual(second.code, 0, `the withdrawn room was read again:\n${second.out}`);
    },
    { storage: storage() },
  );
});
