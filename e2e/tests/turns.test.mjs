// Chat turns in the real app: a typed message becomes a job of the fake chat
// service, is polled and its reply shown; a reply with a command runs it in
// the shell and sends the output back as a "SYSTEM: " follow-up; the loop's
// limit, a text queued while a command runs, the Economy fallback, commands
// of a shared room held for the user, and the same loop against an own model
// server. Until the chat page exists the page's turn tools drive it; another
// client of the room is the test itself, speaking HTTP to the fake.
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";
import { saveScreenshot } from "../lib/app.mjs";
import { withChatApp } from "../lib/chat.mjs";
import { press, saveScreenshot as pageShot, seeText, sendMessage } from "../lib/page-ui.mjs";
import { EXEC_REPLY, FOLLOW_UP_REPLY } from "../fakes/chat-service.mjs";
import { startModelServer } from "../fakes/model-server.mjs";

const FALLBACK_NOTICE =
  "Token balance exhausted — switching to Economy and continuing the request. Completed file commands will not be rerun.";
const DECLINED = "The user declined to run this command.";
const anonymous = { ostrilon_disclaimer_accepted: "true" };

// Runs `body` in the page as an async function with the turn tools as `t`.
async function inPage(driver, body, args = []) {
  const out = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t = window.__OSTRILON_TURNS_DEBUG__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ value: value === undefined ? null : JSON.parse(JSON.stringify(value)) }),
       (error) => done({ failure: String(error && error.message || error) }));`,
    args,
  );
  if (out.failure) throw new Error(`in page: ${out.failure}`);
  return out.value;
}

async function until(driver, script, timeout = 15000) {
  const ok = await driver.waitFor(
    `const t = window.__OSTRILON_TURNS_DEBUG__; const s = t.session(); const u = t.turns(); return (${script});`,
    { timeout },
  );
  assert.ok(ok, `never became true: ${script}`);
}

/** Starts the page's chat and opens a room of its own. */
async function startChat(driver) {
  assert.ok(
    await driver.waitFor("return !!window.__OSTRILON_TURNS_DEBUG__", {
      timeout: 15000,
    }),
    "no turn tools",
  );
  await driver.execute("window.__OSTRILON_TURNS_DEBUG__.start()");
  await until(driver, "t.started()");
  const room = await inPage(driver, "return t.sessionCall('createRoom')");
  assert.ok(room, "no room was created");
  await until(driver, "s.members.length > 0");
  return room;
}

const send = (driver, text) =>
  inPage(driver, 'await t.call("handleSend", args[0]);', [text]);
const messages = async (driver) =>
  (await inPage(driver, "return t.session().messages")) ?? [];
const lastOf = (list, role) => [...list].reverse().find((m) => m.role === role);
const followUps = (service) =>
  service
    .requestsTo("POST /api/jobs")
    .filter((r) => r.body?.nickname === "SYSTEM");

test("messages become jobs, replies appear, a command runs and its output goes back; a queued text rides along", async () => {
  await withChatApp(
    async ({ session: driver, service }) => {
      const room = await startChat(driver);

      await send(driver, "hello there");
      await until(
        driver,
        "s.messages.some((m) => m.role === 'assistant' && m.content === 'Echo: hello there')",
      );
      await until(driver, `!s.pendingJobs[${JSON.stringify(room)}]`);
      const [submitted] = service.requestsTo("POST /api/jobs");
      assert.equal(submitted.body.chat_room_id, room);
      assert.match(
        submitted.body.prompt,
        /^\[System: [\s\S]*\]\n\n\w+: hello there$/,
      );
      const polls = service.requestsTo("GET /api/jobs/:job");
      assert.ok(
        polls.length >= 1 && polls.every((r) => /^\d+$/.test(r.query._t)),
        "the job was not polled",
      );

      // The connection drops twice mid-poll: the poll goes on and the reply still comes.
      service.inject("GET /api/jobs/:job", { drop: true, times: 2 });
      await send(driver, "[exec] what is in my workspace?");
      await until(driver, `t.loopRunning(${JSON.stringify(room)})`);
      // Typed while the command runs: it waits and goes with the follow-up.
      await send(driver, "and say hi");
      await until(
        driver,
        "s.messages.some((m) => m.isQueueNotice && m.content.includes('and say hi'))",
      );
      await until(
        driver,
        `s.messages.some((m) => m.content === ${JSON.stringify(FOLLOW_UP_REPLY)})`,
      );
      await until(
        driver,
        `!t.loopRunning(${JSON.stringify(room)}) && !s.pendingJobs[${JSON.stringify(room)}]`,
      );

      const [followUp] = followUps(service);
      assert.ok(followUp, "no follow-up was submitted");
      const prompt = followUp.body.prompt;
      const output = prompt.slice(prompt.lastIndexOf("\n\nSYSTEM: ") + 2);
      assert.match(output, /^SYSTEM: \[exit code: 0\]\n[\s\S]*README\.md/);
      assert.ok(
        output.includes(
          "\n\nQueued user input (received while the command ran):\n[User]: and say hi\n",
        ),
        output,
      );
      const turns = await inPage(driver, "return t.turns()");
      assert.equal(
        turns.commandStates["ls /home/user/workspace"].status,
        "completed",
      );
      assert.equal(turns.pendingCommand, null);
      const shown = await messages(driver);
      assert.ok(
        shown.some((m) => m.role === "user" && m.content === "and say hi"),
        "the queued text is not shown as sent",
      );
      assert.ok(!shown.some((m) => m.isQueueNotice), "the queue notice stayed");
      assert.ok(
        !shown.some((m) => m.role === "error"),
        JSON.stringify(shown.filter((m) => m.role === "error")),
      );
      // The queued text went with the follow-up, not as a message of its own.
      assert.equal(
        service
          .requestsTo("POST /api/jobs")
          .filter((r) => r.body.prompt.endsWith("and say hi")).length,
        0,
      );

      // Another client of the room asks for a command: its reply is shown, nothing runs here.
      service.state.rooms
        .get(room)
        .members.set("client_other", {
          client_id: "client_other",
          nickname: "bob",
          role: "member",
        });
      const runsBefore = Object.keys(
        (await inPage(driver, "return t.turns()")).commandStates,
      ).length;
      const other = await fetch(`${service.url}/api/jobs`, {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "X-Client-Id": "client_other",
        },
        body: JSON.stringify({
          prompt: "bob: [exec] look",
          job_type: "txt2txt",
          visibility: "private",
          chat_room_id: room,
          nickname: "bob",
          client_id: "client_other",
          model: "economy",
        }),
      });
      assert.equal(other.status, 200);
      const { id: otherJob } = await other.json();
      await new Promise((r) => setTimeout(r, 1500));
      service.finishJobs();
      await until(
        driver,
        `s.messages.some((m) => m.jobId === ${JSON.stringify(otherJob)} && m.role === 'assistant')`,
        10000,
      );
      await new Promise((r) => setTimeout(r, 1500));
      const after = await inPage(driver, "return t.turns()");
      assert.equal(Object.keys(after.commandStates).length, runsBefore);
      assert.equal(after.pendingCommand, null);
      await saveScreenshot(driver, "turns-cloud.png");
    },
    { storage: anonymous, settings: { agentToolsEnabled: true } },
  );
});

test("the loop stops at its limit, the last output carrying the notice", async () => {
  const reply = (text) =>
    text.startsWith("SYSTEM:") || text.includes("[exec]")
      ? { text: EXEC_REPLY }
      : { text: `Echo: ${text}` };
  await withChatApp(
    async ({ session: driver, service }) => {
      const room = await startChat(driver);
      await send(driver, "[exec] keep looking");
      await driver.waitFor(
        `return window.__OSTRILON_TURNS_DEBUG__.loopRunning(${JSON.stringify(room)})`,
        { timeout: 15000 },
      );
      await until(
        driver,
        `!t.loopRunning(${JSON.stringify(room)}) && !s.pendingJobs[${JSON.stringify(room)}]`,
        30000,
      );
      const sent = followUps(service);
      assert.equal(sent.length, 2);
      assert.ok(
        sent[1].body.prompt.endsWith(
          "[System: Command execution limit reached (2 command attempts, including syntax repairs). You cannot execute more commands in this turn. Please summarize what you've found so far and let the user know if additional commands would be needed to complete the task.]",
        ),
      );
      assert.ok(
        !sent[0].body.prompt.includes("Command execution limit reached"),
      );
      const shown = await messages(driver);
      assert.ok(!shown.some((m) => m.role === "error"), JSON.stringify(shown));
    },
    {
      storage: anonymous,
      settings: { agentToolsEnabled: true, agentMaxDepth: 2 },
      service: { reply },
    },
  );
});

test("an exhausted balance falls back to Economy once, with its notice", async () => {
  await withChatApp(
    async ({ session: driver, service }) => {
      const room = await startChat(driver);
      await send(driver, "hello");
      await until(
        driver,
        "s.messages.some((m) => m.role === 'assistant' && m.content === 'Echo: hello')",
      );
      const jobs = service.requestsTo("POST /api/jobs");
      assert.deepEqual(
        jobs.map((r) => [r.body.model, r.status]),
        [
          ["standard", 429],
          ["economy", 200],
        ],
      );
      const shown = await messages(driver);
      assert.equal(
        shown.filter((m) => m.content === FALLBACK_NOTICE).length,
        1,
      );
      assert.equal(
        (await inPage(driver, "return t.session()")).tierChoices[room],
        "economy",
      );
      // The next message goes on Economy at once.
      await send(driver, "again");
      await until(
        driver,
        "s.messages.some((m) => m.content === 'Echo: again')",
      );
      assert.equal(service.requestsTo("POST /api/jobs").length, 3);
    },
    { storage: anonymous, service: { balance: 0 } },
  );
});

test("in a shared room a command waits for Run; Skip tells the model the user declined", async () => {
  await withChatApp(
    async ({ session: driver, service }) => {
      const room = await startChat(driver);
      service.state.rooms.get(room).visibility = "unlisted";
      await inPage(driver, "await t.sessionCall('fetchMembers', args[0])", [
        room,
      ]);
      await until(driver, "s.visibility === 'unlisted'");
      assert.equal(
        await inPage(driver, "return t.call('isSharedRoom', args[0])", [room]),
        true,
      );

      await send(driver, "[exec] look");
      await until(driver, "u.pendingCommand !== null");
      assert.deepEqual(
        (await inPage(driver, "return t.turns()")).pendingCommand,
        { roomId: room, command: "ls /home/user/workspace" },
      );
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(
        followUps(service).length,
        0,
        "the loop went on without the user",
      );
      await saveScreenshot(driver, "turns-shared-held.png");
      await inPage(driver, "t.call('answerPendingCommand', false)");
      await until(
        driver,
        `s.messages.some((m) => m.content === ${JSON.stringify(FOLLOW_UP_REPLY)})`,
      );
      assert.ok(
        followUps(service)[0].body.prompt.endsWith(
          `SYSTEM: [exit code: 1]\n[stderr] ${DECLINED}`,
        ),
      );

      await send(driver, "[exec] look again");
      await until(driver, "u.pendingCommand !== null");
      await inPage(driver, "t.call('answerPendingCommand', true)");
      await driver.waitFor(
        `return window.__OSTRILON_TURNS_DEBUG__.turns().commandStates['ls /home/user/workspace']?.status === 'completed'`,
        { timeout: 15000 },
      );
      await until(
        driver,
        `!s.pendingJobs[${JSON.stringify(room)}] && !t.loopRunning(${JSON.stringify(room)})`,
      );
      const second = followUps(service)[1];
      assert.match(
        second.body.prompt,
        /SYSTEM: \[exit code: 0\]\n[\s\S]*README\.md/,
      );
    },
    { storage: anonymous, settings: { agentToolsEnabled: true } },
  );
});

/**
 * One address for both outside servers, as a user's setting points at one:
 * the own model's paths go to the model server, the rest to the chat service.
 */
async function frontFor(service, model) {
  const server = http.createServer((req, res) => {
    const own =
      req.url.startsWith("/api/chat?") ||
      req.url === "/api/chat" ||
      req.url.startsWith("/v1/") ||
      req.url === "/api/tags";
    const target = new URL(own ? model.url : service.url);
    const upstream = http.request(
      {
        host: target.hostname,
        port: target.port,
        path: req.url,
        method: req.method,
        headers: req.headers,
      },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on("error", () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}

for (const [backendType, shellMode, command] of [
  ["ollama", "vfs", "ls /home/user/workspace"],
  ["openai", "native", "ls"],
]) {
  test(`an own ${backendType} model runs the loop in the ${shellMode} shell`, async () => {
    const model = await startModelServer({
      mode: backendType,
      replies: [
        `Looking. (exec: \`${command}\`)`,
        "Your workspace holds two files.",
      ],
    });
    let front;
    try {
      await withChatApp(
        async ({ session: driver, service }) => {
          const room = await startChat(driver);
          await send(driver, "What is in my workspace?");
          await until(
            driver,
            "s.messages.some((m) => m.content === 'Your workspace holds two files.')",
          );
          await until(
            driver,
            `!t.loopRunning(${JSON.stringify(room)}) && !s.pendingJobs[${JSON.stringify(room)}]`,
          );
          const chats = model.chats();
          assert.equal(chats.length, 2);
          const last = chats[1].body.messages.at(-1);
          assert.equal(last.role, "user");
          assert.match(last.content, /^\[exit code: 0\]\n[\s\S]*README\.md/);
          assert.equal(service.requestsTo("POST /api/jobs").length, 0);
          const shown = await messages(driver);
          assert.deepEqual(
            shown.filter((m) => m.role === "assistant").map((m) => m.nickname),
            ["Assistant", "Assistant"],
          );
          assert.ok(
            !shown.some((m) => m.role === "error"),
            JSON.stringify(shown),
          );
        },
        {
          storage: anonymous,
          seed: async (service) => {
            front = await frontFor(service, model);
          },
          settings: {
            agentToolsEnabled: true,
            backendType,
            shellMode,
            get customApiUrl() {
              return front.url;
            },
          },
        },
      );
    } finally {
      await front?.close();
      await model.close();
    }
  });
}

const OWNER = "client_ann";
const ownStorage = () => ({
  ...anonymous,
  ostrilon_client_id: OWNER,
  ostrilon_anonymous_identity: JSON.stringify({ clientId: OWNER, nickname: "ann" }),
});
const WAITING = "Waiting for Run or Skip...";

/** A private room of this client's own, with its history, open on the chat page. */
function ownRoom(world) {
  return async (service) => {
    const room = service.createRoom({ owner: OWNER });
    service.addMessage(room.id, { role: "user", content: "ann: hello", nickname: "ann", client_id: OWNER, job_id: "job_ann1" });
    service.addMessage(room.id, { role: "assistant", content: "Hello.", nickname: "Ostrilon AI", client_id: OWNER, job_id: "job_ann1" });
    world.room = room.id;
    Object.assign(world.storage, {
      ostrilon_chat_rooms: JSON.stringify([{ id: room.id, lastMessage: "", createdAt: Date.now(), updatedAt: Date.now(), isShared: false }]),
      ostrilon_chat_room_id: JSON.stringify(room.id),
    });
  };
}

async function openOwnRoom(driver, world) {
  await untilPage(driver, `s.currentRoom === ${JSON.stringify(world.room)} && s.messages.length >= 2`);
}
const untilPage = async (driver, script, timeout = 15000) => {
  const ok = await driver.waitFor(
    `const s = window.__OSTRILON_DEBUG_TOOLS__.chatPage.state(); return (${script});`,
    { timeout },
  );
  assert.ok(ok, `never became true: ${script}`);
};

test("a writer who kept access to a private room gets no command run unasked", async () => {
  const world = { storage: ownStorage() };
  await withChatApp(
    async ({ session: driver, service }) => {
      await openOwnRoom(driver, world);
      // Not a member, and the room is private: only the room poll brings the message in.
      service.addMessage(world.room, {
        role: "user", content: "mal: list the workspace please", nickname: "mal", client_id: "client_mal", job_id: "job_mal1",
      });
      await seeText(driver, "list the workspace please", ".chat-messages", 15000);
      await sendMessage(driver, "[exec] look");
      await seeText(driver, WAITING, ".chat-messages", 15000);
      await seeText(driver, "ls /home/user/workspace", ".pending-command");
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(followUps(service).length, 0, "the command ran without the user");
      await pageShot(driver, "turns-private-writer-held.png");
      await press(driver, "Skip");
      const end = Date.now() + 15000;
      while (followUps(service).length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.ok(followUps(service)[0]?.body.prompt.endsWith(`[stderr] ${DECLINED}`), "Skip did not answer the model");
    },
    { storage: world.storage, seed: ownRoom(world), settings: { agentToolsEnabled: true } },
  );
});

test("a private room written only by this client runs its commands without asking", async () => {
  const world = { storage: ownStorage() };
  await withChatApp(
    async ({ session: driver, service }) => {
      await openOwnRoom(driver, world);
      await sendMessage(driver, "[exec] look");
      const end = Date.now() + 15000;
      while (followUps(service).length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.match(followUps(service)[0]?.body.prompt ?? "", /SYSTEM: \[exit code: 0\]\n[\s\S]*README\.md/);
      assert.equal(await driver.execute("return !!document.querySelector('.pending-command')"), false);
    },
    { storage: world.storage, seed: ownRoom(world), settings: { agentToolsEnabled: true } },
  );
});

test("an own model's error page that echoes the key shows with the key taken out", async () => {
  const key = "sk-e2e-0123456789abcdef";
  const model = await startModelServer({
    mode: "openai",
    replies: [{ status: 401, body: `Unauthorized.\nAuthorization: Bearer ${key}\nThe key ${key} is not valid.` }],
  });
  let front;
  try {
    await withChatApp(
      async ({ session: driver }) => {
        await startChat(driver);
        await send(driver, "hello");
        await until(driver, "s.messages.some((m) => m.role === 'error')");
        const shown = (await messages(driver)).filter((m) => m.role === "error").map((m) => m.content);
        assert.equal(shown.length, 1);
        assert.match(shown[0], /^OpenAI error 401: Unauthorized\.\nAuthorization: Bearer \[redacted\]/);
        assert.ok(!shown[0].includes(key), shown[0]);
        assert.ok(!(await driver.execute("return document.body.innerText")).includes(key), "the key is on the screen");
        assert.equal(model.chats()[0].headers.authorization, `Bearer ${key}`);
      },
      {
        storage: anonymous,
        seed: async (service) => {
          front = await frontFor(service, model);
        },
        settings: {
          backendType: "openai",
          apiKey: key,
          get customApiUrl() {
            return front.url;
          },
        },
      },
    );
  } finally {
    await front?.close();
    await model.close();
  }
});
