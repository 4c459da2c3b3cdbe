// The chat header's controls in the real window against the fake service: the tier switch
// and the balance pill, the suggested prompts of an empty room, a running job with its bar
// and caption, and the debug panel with its pretend balance; screenshots in both themes at
// the three window sizes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withChatApp } from "../lib/chat.mjs";
import { pageState, press, saveScreenshot as save, seeText, sendMessage } from "../lib/page-ui.mjs";

// The debug panel is one of the things these screenshots show.
const saveScreenshot = (session, name) => save(session, name, { keepDebugControls: true });

// The page's own number format: the window's locale decides the grouping.
const grouped = (session, n) =>
  session.execute("return arguments[0].toLocaleString()", [n]);

// The header's controls and the send button that the debug panel overlaps, and whether the
// panel lies wholly inside the window.
const PANEL_PLACEMENT = `
  const panel = document.querySelector('.debug-panel').getBoundingClientRect();
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const covered = Array.from(document.querySelectorAll('.chat-header button, .chat-header a, .token-display, .chat-input-area button'))
    .filter((el) => !el.closest('.debug-panel') && meets(el.getBoundingClientRect(), panel))
    .map((el) => el.textContent.trim());
  const inside = panel.left >= 0 && panel.top >= 0 && panel.right <= innerWidth && panel.bottom <= innerHeight;
  return { covered, inside };`;

const GEAR_MEETS_DISCLAIMER = `
  const a = document.querySelector('.settings-button').getBoundingClientRect();
  const b = document.querySelector('.disclaimer').getBoundingClientRect();
  const c = document.querySelector('.chat-input-area').getBoundingClientRect();
  const meets = (x, y) => x.left < y.right && y.left < x.right && x.top < y.bottom && y.top < x.bottom;
  return meets(a, b) || meets(a, c);`;

// A job that says it is processing but gives no figure of its own, so the bar runs on the
// service's estimate: two steps of waiting, then three of processing.
const ESTIMATED_STEPS = [
  { status: "created", status_detail: "queued" },
  { status: "claimed", status_detail: "claimed" },
  { status: "processing", status_detail: "processing" },
  { status: "processing", status_detail: "processing" },
  { status: "processing", status_detail: "processing" },
];

for (const theme of ["dark", "light"]) {
  test(`the header, suggestions, a running job and the debug panel (${theme})`, async () => {
    await withChatApp(
      async ({ session, service }) => {
        await session.setWindowRect({ width: 900, height: 700 });
        await press(session, "+ New Room", ".sidebar");
        assert.ok(
          await session.waitFor(
            "return !!window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
          ),
        );
        const room = (await pageState(session)).currentRoom;

        // Nobody is signed in: Advanced is locked and the room runs on the default tier.
        await seeText(session, "Economy", ".model-selector");
        const tiers = await session.execute(
          "return Array.from(document.querySelectorAll('.model-selector button'), (b) => [b.textContent, b.title, b.getAttribute('aria-pressed')])",
        );
        assert.deepEqual(tiers, [
          [
            "🔒 Advanced",
            "Sign in to use Advanced. (Click to unlock)",
            "false",
          ],
          ["Standard", "Standard model (standard)", "true"],
          ["Economy", "Economy model (economy)", "false"],
        ]);
        await seeText(
          session,
          `🪙 ${await grouped(session, 1000)}`,
          ".chat-header",
        );

        // Three suggestions; one goes into the input without being sent.
        assert.ok(
          await session.waitFor(
            "return document.querySelectorAll('.suggested-prompt').length === 3",
          ),
        );
        const suggestion = await session.execute(
          "return document.querySelector('.suggested-prompt').textContent",
        );
        const jobsBefore = service.requests.filter(
          (r) => r.path === "/api/jobs",
        ).length;
        await session.execute(
          "document.querySelector('.suggested-prompt').click()",
        );
        assert.ok(
          await session.waitFor(
            "return document.querySelector('.chat-input-area textarea').value === arguments[0]",
            {
              args: [suggestion],
            },
          ),
          "the suggestion did not go into the input",
        );
        await new Promise((r) => setTimeout(r, 300));
        assert.equal(
          service.requests.filter((r) => r.path === "/api/jobs").length,
          jobsBefore,
        );

        // The debug panel sits under the header and leaves its controls free.
        await seeText(session, "🔧 Debug Controls", ".debug-panel");
        await seeText(session, `Room: ${room}`, ".debug-panel");
        assert.deepEqual(await session.execute(PANEL_PLACEMENT), {
          covered: [],
          inside: true,
        });
        await press(session, "5K", ".debug-panel");
        await seeText(
          session,
          `🪙 ${await grouped(session, 5000)}`,
          ".chat-header",
          2000,
        );
        await seeText(session, "Simulating balance: 5000", ".debug-panel");
        await saveScreenshot(session, `chat-header-welcome-${theme}-900x700`);
        await press(session, "Real", ".debug-panel");
        await seeText(
          session,
          `🪙 ${await grouped(session, 1000)}`,
          ".chat-header",
        );

        // Economy becomes the room's choice, and a job shows its bar and its tier.
        await press(session, "Economy", ".model-selector");
        assert.ok(
          await session.waitFor(
            "return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().tierChoices[arguments[0]] === 'economy'",
            { args: [room] },
          ),
        );
        await sendMessage(session, "think it over");
        await seeText(
          session,
          "Using Economy - GPT-OSS 20B via Ollama",
          ".pending-reply",
          15000,
        );
        assert.ok(
          await session.waitFor(
            "const bar = document.querySelector('.pending-reply .job-progress'); return !!bar && Number(bar.getAttribute('aria-valuenow')) > 0",
            { timeout: 15000 },
          ),
          "no progress from the estimate while the job ran",
        );
        const job = service.requests.find(
          (r) => r.path === "/api/jobs" && r.method === "POST",
        );
        assert.equal(job.body.model, "economy");
        await seeText(session, "Current Job: ", ".debug-panel");
        await seeText(session, "Loading: yes", ".debug-panel");
        await saveScreenshot(session, `chat-header-job-${theme}-900x700`);
        await session.setWindowRect({ width: 1400, height: 900 });
        await saveScreenshot(session, `chat-header-job-${theme}-1400x900`);
        await session.setWindowRect({ width: 500, height: 400 });
        // The sidebar slides away into its drawer when the window narrows.
        await session.waitFor(
          "return getComputedStyle(document.querySelector('.sidebar')).visibility === 'hidden'",
        );
        assert.deepEqual(await session.execute(PANEL_PLACEMENT), {
          covered: [],
          inside: true,
        });
        assert.equal(
          await session.execute(GEAR_MEETS_DISCLAIMER),
          false,
          "the gear covers the input or disclaimer",
        );
        await saveScreenshot(session, `chat-header-job-${theme}-500x400`);
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('.pending-reply')",
            { timeout: 30000 },
          ),
          "the job never ended",
        );
        await seeText(session, "Echo: think it over", ".chat-messages");

        // A locked tier opens the sign-in dialog on its register page.
        await press(session, "🔒 Advanced", ".model-selector");
        await seeText(session, "Create Account", ".login-overlay");
        await session.execute(
          "document.querySelector('.login-overlay .ui-dialog-close').click()",
        );
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('.login-overlay')",
          ),
          "the sign-in dialog did not close",
        );

        // Debug mode off: the button and the panel go.
        await session.setWindowRect({ width: 900, height: 700 });
        await press(session, "🖥️ ON", ".chat-header");
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('.debug-panel')",
          ),
        );
        assert.equal(
          await session.execute(
            "return Array.from(document.querySelectorAll('.chat-header button')).some((b) => b.textContent.includes('ON'))",
          ),
          false,
        );
        await saveScreenshot(session, `chat-header-reply-${theme}-900x700`);
      },
      {
        settings: { theme },
        storage: { ostrilon_disclaimer_accepted: "true" },
        service: { stepMs: 2000, steps: ESTIMATED_STEPS },
      },
    );
  });
}

test("a signed-in user with an unverified address is sent to verify it for Advanced", async () => {
  const storage = {
    ostrilon_disclaimer_accepted: "true",
    ostrilon_token: "tok_bo",
  };
  await withChatApp(
    async ({ session }) => {
      await session.setWindowRect({ width: 900, height: 700 });
      await seeText(session, "🔒 Advanced", ".model-selector");
      const title = await session.execute(
        "return Array.from(document.querySelectorAll('.model-selector button')).find((b) => b.textContent.includes('Advanced')).title",
      );
      assert.equal(
        title,
        "Verify your email to unlock Advanced. (Click to unlock)",
      );
      await press(session, "🔒 Advanced", ".model-selector");
      await seeText(session, "Advanced", ".verify-email-dialog");
      await saveScreenshot(session, "chat-header-verify-dark-900x700");
    },
    {
      seed: (service) => {
        const { user } = service.addUser({
          username: "bo",
          email_verified: false,
          token: "tok_bo",
        });
        storage.ostrilon_token_base = service.url;
        storage.user = JSON.stringify(user);
      },
      storage,
    },
  );
});
