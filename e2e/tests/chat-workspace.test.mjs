// The file workspace inside the chat page, used the way a person would: the explorer from the
// tab strip in the rooms sidebar, a file opened and edited, a tab with unsaved edits closed
// through its dialog, the chat again with its draft and scroll position as they were, a path
// named in the assistant's reply opening that file, and the rooms drawer of a narrow window
// with the tab strip in it; screenshots in both themes and at the three window sizes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { saveScreenshot as save } from "../lib/app.mjs";
import { defaultReply } from "../fakes/chat-service.mjs";
import { FIRST_RUN_ACCEPTED, openExplorer, withChatApp } from "../lib/chat.mjs";
import { seeText } from "../lib/page-ui.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WS = "/home/user/workspace";
const PATH_REPLY = "I put the plan in ~/ostrilon-workspace/plan.txt.";

async function shot(session, name) {
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));`);
  return save(session, `${name}.png`);
}

// Finds the element (waiting for it to appear and to stand still: a resized window or a
// sliding drawer moves it under the pointer) and sends it one command: a click, or keys.
async function act(session, xpath, command, body) {
  const end = Date.now() + 10000;
  for (;;) {
    try {
      await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const find = () => document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
         const where = () => { const el = find(); if (!el) return ''; const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
         let last = where(), still = 0, frames = 0;
         const tick = () => {
           const now = where();
           still = now !== '' && now === last ? still + 1 : 0;
           last = now;
           if (still >= 2 || ++frames > 120) done(); else requestAnimationFrame(tick);
         };
         requestAnimationFrame(tick);`,
        [xpath],
      );
      const found = await session.cmd("POST", "/element", {
        using: "xpath",
        value: xpath,
      });
      await session.cmd("POST", `/element/${found[ELEMENT]}/${command}`, body);
      return;
    } catch (e) {
      if (e.name === "PageCrashError" || Date.now() > end)
        throw new Error(
          `could not ${command} ${xpath}: ${e.message ?? e.error}`,
        );
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}
const click = (session, xpath) => act(session, xpath, "click", {});
const typeKeys = (session, xpath, text) =>
  act(session, xpath, "value", { text });

const button = (label) =>
  `//button[normalize-space()='${label}' or @aria-label='${label}']`;
const INPUT = "//form[contains(@class,'chat-input-area')]//textarea";
const chatHidden = (session) =>
  session.execute("return document.querySelector('.chat-column').hidden");

// Scrolls the message list as a person's wheel would, and comes back once the page has seen
// the scroll: a list hidden before its scroll event arrives would never learn of it.
async function scrollList(session, top) {
  const seen = await session.executeAsync(`const done = arguments[arguments.length - 1];
    const list = document.querySelector('.chat-messages');
    const settle = () => requestAnimationFrame(() => requestAnimationFrame(() => done(list.scrollTop)));
    const target = Math.min(arguments[0], list.scrollHeight - list.clientHeight);
    if (Math.abs(list.scrollTop - target) < 1) { settle(); return; }
    list.addEventListener('scroll', settle, { once: true });
    list.scrollTop = target;`, [top]);
  return seen;
}

test("the workspace beside the chat: explorer, edit, close through the dialog, back to the chat, a path link", async () => {
  await withChatApp(
    async ({ session, service, workspace }) => {
      fs.writeFileSync(path.join(workspace, "plan.txt"), "step one\n");
      await session.setWindowRect({ width: 1400, height: 900 });
      await seeText(session, "No rooms yet. Create one above!", ".sidebar");
      await click(session, button("+ New Room"));
      assert.ok(
        await session.waitFor(
          "return !!window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
        ),
      );
      const room = await session.execute(
        "return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
      );
      // Enough of an earlier conversation that the message list scrolls.
      for (let i = 0; i < 30; i++) {
        service.addMessage(room, {
          role: i % 2 ? "assistant" : "user",
          content: `Earlier line ${i}`,
          nickname: "someone",
          client_id: "client_other",
          job_id: `job_old_${Math.floor(i / 2)}`,
          status: "completed",
          created_at: new Date(Date.now() - (60 - i) * 1000).toISOString(),
        });
      }
      await session.execute("location.reload()");
      await seeText(session, "Earlier line 29", ".chat-messages", 15000);

      // The reply names a file of the workspace folder in the desktop's own spelling.
      await typeKeys(session, INPUT, "where is the plan [path]\uE007");
      assert.ok(
        await session.waitFor(
          "return !!document.querySelector('.chat-messages a.workspace-path-link')",
          {
            timeout: 20000,
          },
        ),
        "the reply's path did not become a link",
      );
      await typeKeys(session, INPUT, "a draft I have not sent");
      const scrolled = await scrollList(session, 200);
      assert.ok(scrolled > 0, "the message list does not scroll");

      await openExplorer(session);
      assert.equal(await chatHidden(session), true);
      assert.equal(
        await session.execute(
          `return !!document.querySelector(".room-item.active")`,
        ),
        false,
      );
      await click(
        session,
        "//button[contains(@class,'explorer-name')][span[normalize-space()='plan.txt']]",
      );
      await seeText(session, "step one", ".workspace-main");
      await click(session, button("Edit"));
      await typeKeys(
        session,
        "//textarea[@aria-label='Edit file contents']",
        "step two",
      );
      // The tab carries the unsaved mark.
      assert.ok(
        await session.waitFor(
          `return !!document.querySelector("nav[aria-label='Workspace tabs'] [aria-label='Unsaved changes']")`,
        ),
      );
      await shot(session, "chat-workspace-editor-dark-1400x900");

      // Closing the tab with unsaved edits asks first; saving through the dialog writes them.
      await click(session, button(`Close preview ${WS}/plan.txt`));
      await seeText(session, "Save changes to plan.txt?", "[role=dialog]");
      await shot(session, "chat-workspace-close-dialog-dark-1400x900");
      await click(session, button("Save and close"));
      assert.ok(
        await session.waitFor(
          "return !document.querySelector('[role=dialog]')",
        ),
      );
      assert.equal(
        fs.readFileSync(path.join(workspace, "plan.txt"), "utf8"),
        "step one\nstep two",
      );
      // The explorer is what shows once the current tab has gone.
      assert.ok(
        await session.waitFor(
          `return !!document.querySelector("section[aria-label='File Explorer']")`,
        ),
      );

      // Back to the chat through the room list: the draft is kept, and the room, opened again,
      // shows its newest messages.
      await click(
        session,
        `//div[contains(@class,'room-item')][@data-room-id='${room}']`,
      );
      assert.equal(await chatHidden(session), false);
      assert.equal(
        await session.execute(
          "return document.querySelector('.chat-input-area textarea').value",
        ),
        "a draft I have not sent",
      );
      assert.ok(
        await session.waitFor(
          `const list = document.querySelector('.chat-messages');
           return list.innerText.includes('Earlier line 29') &&
             list.scrollHeight - list.scrollTop - list.clientHeight <= 40;`,
        ),
        "the room opened again away from its newest messages",
      );
      assert.ok(
        await session.waitFor(
          `return !!document.querySelector(".room-item.active")`,
        ),
      );

      // The path in the reply opens the file in its tab, once the reader has scrolled down to it.
      await scrollList(session, Number.MAX_SAFE_INTEGER);
      await click(
        session,
        "//div[contains(@class,'chat-messages')]//a[contains(@class,'workspace-path-link')]",
      );
      await seeText(session, "step two", ".workspace-main");
      assert.equal(await chatHidden(session), true);
      assert.equal(
        await session.execute(
          `return document.querySelector("nav[aria-label='Workspace tabs'] button[title='${WS}/plan.txt']").getAttribute("aria-current")`,
        ),
        "page",
      );
    },
    {
      storage: FIRST_RUN_ACCEPTED,
      service: {
        reply: (text) =>
          text.includes("[path]") ? { text: PATH_REPLY } : defaultReply(text),
      },
    },
  );
});

test("the workspace in both themes at the window sizes, and the rooms drawer with its tab strip", async () => {
  for (const theme of ["dark", "light"]) {
    await withChatApp(
      async ({ session, workspace }) => {
        fs.writeFileSync(path.join(workspace, "plan.txt"), "step one\n");
        await session.setWindowRect({ width: 900, height: 700 });
        await openExplorer(session);
        await shot(session, `chat-workspace-explorer-${theme}-900x700`);
        await click(
          session,
          "//button[contains(@class,'explorer-name')][span[normalize-space()='plan.txt']]",
        );
        await seeText(session, "step one", ".workspace-main");
        await shot(session, `chat-workspace-file-${theme}-900x700`);
        await session.setWindowRect({ width: 1400, height: 900 });
        await shot(session, `chat-workspace-file-${theme}-1400x900`);

        await session.setWindowRect({ width: 500, height: 400 });
        await shot(session, `chat-workspace-file-${theme}-500x400`);
        // The file view's menu opens the rooms drawer, which holds the tabs.
        await click(session, button("Open workspace tabs"));
        assert.ok(
          await session.waitFor(
            "const s = document.querySelector('.sidebar'); return getComputedStyle(s).visibility === 'visible' && s.getBoundingClientRect().left === 0",
          ),
          "the drawer did not open",
        );
        await shot(session, `chat-workspace-drawer-${theme}-500x400`);
        // Choosing the explorer there closes the drawer and shows it.
        await click(session, "//nav[@aria-label='Workspace tabs']/button[1]");
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('.drawer-layer')",
          ),
        );
        assert.ok(
          await session.waitFor(
            `return !!document.querySelector("section[aria-label='File Explorer']")`,
          ),
        );
        await shot(session, `chat-workspace-explorer-${theme}-500x400`);
      },
      { storage: FIRST_RUN_ACCEPTED, settings: { theme } },
    );
  }
});
