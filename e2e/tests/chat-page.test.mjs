// The chat page in the real app against the fake chat service, used the way a person would:
// the first-run notice, a room of one's own, a message and its reply, a second member who
// joins and writes, kicking, sharing and making private, deleting, the account panel signed
// in and out, and the rooms drawer of a narrow window; screenshots in both themes and at
// the three window sizes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withChatApp } from "../lib/chat.mjs";
import {
  answerConfirm,
  answerHostDialog,
  clickSelector,
  press,
  saveScreenshot as save,
  seeText,
  typeInto,
} from "../lib/page-ui.mjs";

// The tests go on driving the page through its debug tools, so the controls stay on.
const saveScreenshot = (session, name) => save(session, name, { keepDebugControls: true });

const currentRoom = (session) =>
  session.execute(
    "return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
  );

test("first run, a room, a message and its reply, a second member, kick, share, delete", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await session.setWindowRect({ width: 1400, height: 900 });
      await seeText(session, "Before You Chat");
      await saveScreenshot(session, "chat-page-first-run-1400x900");
      await press(session, "I Understand, Let's Chat");
      await seeText(session, "Your Rooms", ".sidebar");
      await seeText(session, "No rooms yet. Create one above!", ".sidebar");

      await press(session, "+ New Room", ".sidebar");
      assert.ok(
        await session.waitFor(
          "return !!window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
        ),
      );
      const room = await currentRoom(session);
      await seeText(
        session,
        "Start typing to work through something.",
        ".chat-messages",
      );
      await seeText(session, "Click the lock to share", ".chat-messages");

      // A message and the assistant's reply.
      await typeInto(session, ".chat-input-area textarea", "Hello there");
      await session.execute(
        `document.querySelector('.chat-input-area textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`,
      );
      await seeText(session, "Hello there", ".chat-messages");
      assert.ok(
        await session.waitFor(
          "return document.querySelectorAll('.chat-messages .message-wrapper').length >= 2 && !document.querySelector('.pending-reply')",
          { timeout: 20000 },
        ),
        "no reply came",
      );
      await saveScreenshot(session, "chat-page-reply-1400x900");

      // A second client joins and writes; its message appears through the room poll.
      const headers = {
        "content-type": "application/json",
        "x-client-id": "client_second",
      };
      let answer = await fetch(`${service.url}/api/chat-rooms/${room}/join`, {
        method: "POST",
        headers,
        body: JSON.stringify({ client_id: "client_second", nickname: "Bea" }),
      });
      assert.equal(answer.status, 403, "a private room refuses a stranger");
      await clickSelector(session, ".visibility-button");
      await seeText(session, "This room is currently private", ".share-dialog");
      await seeText(
        session,
        "Command outputs in a shared room are visible to its members.",
        ".share-dialog",
      );
      await saveScreenshot(session, "chat-page-share-private-1400x900");
      await press(session, "Make Shareable", ".share-dialog");
      const copied = await answerHostDialog(session, true);
      assert.match(copied.text, /Share link copied!/);
      assert.ok(
        await session.waitFor(
          "return !document.querySelector('.share-dialog')",
        ),
      );
      assert.match(
        await session.hostClipboard(),
        new RegExp(`/chat/share/${room}$`),
      );

      answer = await fetch(`${service.url}/api/chat-rooms/${room}/join`, {
        method: "POST",
        headers,
        body: JSON.stringify({ client_id: "client_second", nickname: "Bea" }),
      });
      assert.equal(answer.status, 200);
      service.addMessage(room, {
        role: "user",
        content: "Bea: hi from Bea",
        nickname: "Bea",
        client_id: "client_second",
        job_id: "job_bea1",
      });
      await seeText(session, "hi from Bea", ".chat-messages", 15000);

      // The members panel: Bea listed, kicked.
      await press(session, "👥", ".chat-header");
      await seeText(session, "Bea", ".members-sidebar");
      await saveScreenshot(session, "chat-page-members-1400x900");
      await clickSelector(session, ".member-kick");
      await seeText(
        session,
        "They will be banned and cannot rejoin.",
        ".kick-dialog",
      );
      await press(session, "Kick & Ban", ".kick-dialog");
      assert.ok(
        await session.waitFor("return !document.querySelector('.kick-dialog')"),
      );
      assert.ok(
        await session.waitFor(
          "return !document.querySelector('.members-sidebar').innerText.includes('Bea')",
        ),
        "Bea is still listed",
      );
      await clickSelector(session, ".panel-layer");

      // Private again, after the confirmation.
      assert.ok(
        await session.waitFor(
          "return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().visibility === 'unlisted'",
        ),
        "the page does not know the room is shared: " +
          service.state.rooms.get(room).visibility,
      );
      await clickSelector(session, ".visibility-button");
      await saveScreenshot(session, "chat-page-share-shared-1400x900");
      await press(session, "Make Private Again", ".share-dialog");
      const question = await answerConfirm(session, true);
      assert.match(question, /Make this room private again\?/);
      assert.ok(
        await session.waitFor(
          "return !document.querySelector('.share-dialog')",
        ),
      );
      assert.equal(service.state.rooms.get(room).visibility, "private");

      // A second room, a switch back, then a delete.
      await press(session, "+ New Room", ".sidebar");
      assert.ok(
        await session.waitFor(
          `return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom !== ${JSON.stringify(room)}`,
        ),
      );
      const second = await currentRoom(session);
      await clickSelector(session, `.room-item[data-room-id="${room}"]`);
      assert.ok(
        await session.waitFor(
          `return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom === ${JSON.stringify(room)}`,
        ),
      );
      await seeText(session, "hi from Bea", ".chat-messages");
      await clickSelector(
        session,
        `.room-item[data-room-id="${second}"] .room-delete`,
      );
      assert.match(await answerConfirm(session, true), /Delete this room\?/);
      assert.ok(
        await session.waitFor(
          `return !document.querySelector('.room-item[data-room-id="${second}"]')`,
        ),
      );
      assert.ok(!service.state.rooms.has(second));
      await saveScreenshot(session, "chat-page-rooms-1400x900");
    },
    { route: "/", storage: {} },
  );
});

test("the account panel signed in, verified and not, in both themes and at the window sizes", async () => {
  for (const [verified, theme] of [
    [true, "dark"],
    [false, "light"],
  ]) {
    const storage = {
      ostrilon_disclaimer_accepted: "true",
      ostrilon_token: "tok_ann",
    };
    await withChatApp(
      async ({ session }) => {
        await session.setWindowRect({ width: 900, height: 700 });
        await seeText(session, "Your Rooms", ".sidebar");
        await clickSelector(session, ".user-profile-menu .user-profile-name");
        await seeText(session, "My Account", ".account-panel");
        await seeText(
          session,
          verified ? "✓ Verified" : "⚠️ Unverified",
          ".account-panel",
        );
        await seeText(session, "Model Access", ".account-panel");
        await saveScreenshot(session, `chat-page-account-${theme}-900x700`);
        if (!verified) {
          await press(session, "Edit", ".account-panel");
          await typeInto(
            session,
            ".email-edit input",
            "new-address@example.test",
          );
          await press(session, "Save", ".account-panel");
          await seeText(
            session,
            "Email updated! Please check your inbox.",
            ".account-panel",
          );
          await seeText(session, "new-address@example.test", ".account-panel");
        }
        await clickSelector(session, ".panel-layer");
        await session.setWindowRect({ width: 1400, height: 900 });
        await saveScreenshot(session, `chat-page-${theme}-1400x900`);
        await session.setWindowRect({ width: 500, height: 400 });
        await saveScreenshot(session, `chat-page-${theme}-500x400`);
        await clickSelector(session, ".menu-button");
        assert.ok(
          await session.waitFor(
            "return getComputedStyle(document.querySelector('.sidebar')).visibility === 'visible'",
          ),
        );
        await saveScreenshot(session, `chat-page-drawer-${theme}-500x400`);
        await clickSelector(session, ".drawer-layer");
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('.drawer-layer')",
          ),
        );
        // The members panel takes the whole narrow window; its close button stays on the title's line.
        await press(session, "👥", ".chat-header");
        await seeText(session, "Room Members", ".members-sidebar");
        // Measured once the panel has slid in.
        assert.ok(
          await session.waitFor(
            `const h = document.querySelector('.members-sidebar .panel-header');
             const title = h.querySelector('h2').getBoundingClientRect();
             const close = h.querySelector('.panel-close').getBoundingClientRect();
             return close.top < title.bottom && close.bottom > title.top && close.right <= window.innerWidth;`,
          ),
          "the members panel's close button is off the title's line or outside the window",
        );
        await saveScreenshot(session, `chat-page-members-${theme}-500x400`);
        await clickSelector(session, ".members-sidebar .panel-close");
      },
      {
        settings: { theme },
        // The stored session names the service it came from, known once the fake is up.
        seed: (service) => {
          const { user } = service.addUser({
            username: "ann",
            email_verified: verified,
            token: "tok_ann",
          });
          storage.ostrilon_token_base = service.url;
          storage.user = JSON.stringify(user);
        },
        storage,
      },
    );
  }
});
