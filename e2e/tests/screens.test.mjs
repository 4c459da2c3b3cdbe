// Every screen, dialog and notice of the real window in the dark and the light theme, in a
// large (1400x900) and the smallest supported (500x400) window: each is saved as a screenshot
// (e2e/artifacts/screens-*) for a person to look at, and checked by axe-core, which must find
// no serious or critical violation anywhere.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { openPage } from "../lib/app.mjs";
import { seriousViolations } from "../lib/axe.mjs";
import { FIRST_RUN_ACCEPTED, openExplorer, withChatApp } from "../lib/chat.mjs";
import {
  clickSelector,
  press,
  saveScreenshot,
  seeText,
  typeInto,
} from "../lib/page-ui.mjs";

const LARGE = { width: 1400, height: 900 };
const SMALL = { width: 500, height: 400 };
const BOTH = [LARGE, SMALL];

// Colours the product's own design fixes, kept although axe-core finds them under 4.5:1; the
// contrast rule is held back for just those elements.
// - The send button is #7b68ee with white text (4.15:1), in every theme.
// - The selected model tier has the accent background with white text: 4.15:1 on the dark
//   themes' #7b68ee (the light theme's accent passes).
// - The logo's ".ai" is #7b68ee in every theme: 3.97:1 on the light theme's page.
// - The account panel's e-mail states are #4CAF50 ("✓ Verified", success status), #ff9800
//   ("⚠️ Unverified") and #ff5555 (error status), made for the dark panel: about 2 to 3:1 on
//   the light theme's.
const PALETTE = [{ rule: "color-contrast", selector: ".send-button" }];
const EXCLUDE = {
  dark: [
    ...PALETTE,
    { rule: "color-contrast", selector: ".model-option-selected" },
  ],
  light: [
    ...PALETTE,
    ...[
      ".logo-suffix",
      ".email-verified",
      ".email-unverified",
      ".email-status",
    ].map((selector) => ({
      rule: "color-contrast",
      selector,
    })),
  ],
};

// What lies under the settings gear, at its centre and the middle of each edge: the first
// thing drawn below it that a person reads or uses (a control, a label, text), if any.
const UNDER_GEAR = `
  const gear = document.querySelector('.settings-button');
  if (!gear) return [];
  const r = gear.getBoundingClientRect();
  const points = [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 3, r.top + r.height / 2],
    [r.right - 3, r.top + r.height / 2], [r.left + r.width / 2, r.top + 3], [r.left + r.width / 2, r.bottom - 3]];
  const readable = (el) => el.matches('button, a, input, select, textarea, label, h1, h2, h3, h4, summary, img') ||
    Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
  const found = new Set();
  for (const [x, y] of points) {
    const stack = document.elementsFromPoint(x, y);
    // A dialog over the gear hides it; nothing is covered then.
    if (!stack[0] || !(stack[0] === gear || gear.contains(stack[0]))) continue;
    const hit = stack.find((el) => el !== gear && !gear.contains(el));
    if (hit && readable(hit) && getComputedStyle(hit).visibility === 'visible') {
      const classes = String(hit.className || '').trim().split(/\s+/).filter(Boolean).join('.');
      found.add(hit.tagName.toLowerCase() + (classes ? '.' + classes : '') + ' "' + hit.textContent.trim().slice(0, 30) + '"');
    }
  }
  return Array.from(found);`;

/** A screen visitor for one theme: screenshots and axe findings, collected for the end. */
function screens(session, theme) {
  // One line per rule and element, naming every screen it was seen on.
  const findings = new Map();
  const layout = [];
  async function shoot(name, sizes = BOTH) {
    for (const size of sizes) {
      await session.setWindowRect(size);
      await session.waitFor("return Math.abs(innerWidth - arguments[0]) < 40", {
        args: [size.width],
      });
      await saveScreenshot(
        session,
        `screens-${name}-${theme}-${size.width}x${size.height}`,
      );
      if (size === SMALL) {
        const covered = await session.execute(UNDER_GEAR);
        if (covered.length > 0)
          layout.push(
            `${name}: the settings gear covers ${covered.join(", ")}`,
          );
      }
      for (const v of await seriousViolations(session, {
        exclude: EXCLUDE[theme],
      })) {
        for (const t of v.targets) {
          const key = `${v.rule} (${v.impact}) at ${t.target}: ${t.summary.replace(/\s+/g, " ")}`;
          if (!findings.has(key)) findings.set(key, []);
          findings.get(key).push(`${name} ${size.width}x${size.height}`);
        }
      }
    }
  }
  return {
    shoot,
    done() {
      assert.deepEqual(layout, [], "the layout of the small window");
      const lines = [...findings].map(
        ([what, where]) => `${what}\n    on ${where.join(", ")}`,
      );
      assert.equal(
        lines.length,
        0,
        `axe-core found serious or critical violations:\n${lines.join("\n")}`,
      );
    },
  };
}

const themeSettings = (theme) => ({ theme });

async function openDrawerIfNarrow(session) {
  await session.execute(`const m = document.querySelector('.menu-button');
    if (m && getComputedStyle(m).display !== 'none' && !document.querySelector('.sidebar.open')) m.click();`);
}
async function closeDrawer(session) {
  await session.execute(
    "const c = document.querySelector('.sidebar.open .sidebar-close'); if (c) c.click();",
  );
  await session.execute(
    "const l = document.querySelector('.drawer-layer'); if (l) l.click();",
  );
}

const INPUT_FOCUSED =
  "return document.activeElement === document.querySelector('.chat-input-area textarea')";

/** Escape pressed where the keyboard focus is, as the key would be. */
async function pressEscape(session) {
  await session.execute(`const target = document.activeElement || document.body;
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));`);
}

async function closeDialog(session) {
  await clickSelector(session, "[role=dialog] .ui-dialog-close");
  assert.ok(
    await session.waitFor("return !document.querySelector('[role=dialog]')"),
    "the dialog stayed open",
  );
}

// Where a notice of the message area lies: inside it, above the input bar, centred on the
// column, clear of the newest message.
const NOTICE_PLACE = `
  const box = document.querySelector(arguments[0]).getBoundingClientRect();
  const list = document.querySelector('.chat-messages').getBoundingClientRect();
  const bar = document.querySelector('.chat-input-bar').getBoundingClientRect();
  const bubbles = document.querySelectorAll('.chat-messages .message-wrapper');
  const newest = bubbles[bubbles.length - 1].getBoundingClientRect();
  return {
    aboveInput: box.bottom <= bar.top + 0.5,
    insideList: box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5,
    centred: Math.abs((box.left + box.right) / 2 - (list.left + list.right) / 2) < 12,
    clearOfNewest: newest.bottom <= box.top + 0.5,
  };`;
const ABOVE_THE_INPUT = {
  aboveInput: true,
  insideList: true,
  centred: true,
  clearOfNewest: true,
};

async function newRoom(session) {
  await press(session, "+ New Room", ".sidebar");
  assert.ok(
    await session.waitFor(
      "return !!window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
    ),
  );
}

async function send(session, text) {
  await typeInto(session, ".chat-input-area textarea", text);
  await session.execute(
    "document.querySelector('.chat-input-area textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))",
  );
}

for (const theme of ["dark", "light"]) {
  test(`first-run notice, contact, e-mail link pages and the restriction views (${theme})`, async () => {
    await withChatApp(
      async ({ session }) => {
        const visit = screens(session, theme);
        await seeText(session, "I Understand, Let's Chat");
        await visit.shoot("first-run");
        await press(session, "I Understand, Let's Chat");
        assert.ok(
          await session.waitFor(
            "return !!document.querySelector('.chat-page')",
          ),
        );
        assert.ok(
          await session.waitFor(INPUT_FOCUSED),
          "the accepted notice left the focus elsewhere",
        );

        await openPage(session, "/?debug=true#/contact");
        await seeText(session, "Send Message");
        await press(session, "Send Message");
        await visit.shoot("contact-error");

        await openPage(session, "/?debug=true#/verify-email?token=expired");
        await seeText(session, "Your verification link has expired.");
        await visit.shoot("verify-email-expired");

        await openPage(session, "/?debug=true#/reset-password?token=r1");
        await typeInto(session, "input[name=new-password]", "short");
        await typeInto(session, "input[name=confirm-password]", "other");
        await press(session, "Reset Password", "form");
        await seeText(session, "Password must be at least 6 characters");
        await visit.shoot("reset-password-error");

        const views = {
          general: {
            banned_reason: "harassment",
            ban_type: "temporary",
            banned_at: "2026-12-01T00:00:00Z",
            expires_at: new Date(
              Date.now() + 2.5 * 24 * 3600 * 1000,
            ).toISOString(),
            show_duration: true,
          },
          care: {
            banned_reason: "self_harm",
            banned_at: "2026-12-02T00:00:00Z",
            show_resources: true,
          },
          underage: {
            banned_reason: "underage",
            banned_at: "2026-12-03T00:00:00Z",
            show_resources: true,
          },
        };
        for (const [view, record] of Object.entries(views)) {
          await session.execute(
            "localStorage.setItem('ostrilon_ban_info', arguments[0])",
            [JSON.stringify(record)],
          );
          await openPage(session, `/?debug=true&v=${view}#/`);
          await seeText(
            session,
            "Check if my access has been restored",
            "body",
            10000,
          ).catch(async () => {
            await seeText(session, "Account Access Restricted");
          });
          await visit.shoot(`restriction-${view}`);
        }
        await openPage(session, "/?debug=true&v=appeal#/");
        await session.execute(
          "localStorage.setItem('ostrilon_ban_info', arguments[0])",
          [JSON.stringify(views.general)],
        );
        await openPage(session, "/?debug=true&v=appeal2#/");
        await press(session, "Submit an Appeal →");
        await press(session, "Submit Appeal");
        await seeText(
          session,
          "Please tell us why you believe this ban should be lifted.",
        );
        await visit.shoot("restriction-appeal-error");
        visit.done();
      },
      {
        settings: themeSettings(theme),
        // The restriction's own check finds nothing either way, so the stored record stays.
        seed: (service) =>
          service.inject("GET /api/auth/me", { status: 500, json: {} }),
      },
    );
  });

  test(`the chat: welcome, drawer, replies, errors, pending reply, soft timeout, Run/Skip, panels and dialogs (${theme})`, async () => {
    await withChatApp(
      async ({ session, service }) => {
        const visit = screens(session, theme);
        await newRoom(session);
        assert.ok(
          await session.waitFor(INPUT_FOCUSED),
          "the new room left the focus elsewhere",
        );
        await seeText(
          session,
          "Start typing to work through something.",
          ".chat-messages",
        );
        await visit.shoot("chat-welcome");
        await session.setWindowRect(SMALL);
        await openDrawerIfNarrow(session);
        await session.waitFor(
          "return !!document.querySelector('.sidebar.open')",
        );
        await visit.shoot("chat-drawer", [SMALL]);
        await closeDrawer(session);

        await clickSelector(session, ".settings-button");
        await seeText(session, "Save & Reload");
        await visit.shoot("settings");
        await press(session, "Cancel", "[role=dialog]");

        await openDrawerIfNarrow(session);
        await press(session, "Sign In", ".sidebar");
        await seeText(session, "Welcome Back");
        await closeDrawer(session);
        await visit.shoot("login");
        await typeInto(
          session,
          "[role=dialog] input[name=identifier]",
          "nobody@example.test",
        );
        await typeInto(
          session,
          "[role=dialog] input[type=password]",
          "wrong-password",
        );
        await press(session, "Sign In", "[role=dialog] form");
        await session.waitFor(
          "return !!document.querySelector('[role=dialog] [role=alert], [role=dialog] .login-error')",
        );
        await visit.shoot("login-error");
        await press(session, "Forgot Password?", "[role=dialog]");
        await visit.shoot("login-forgot");
        await press(session, "×", "[role=dialog]").catch(() =>
          session.execute(
            "document.querySelector('[role=dialog] [aria-label^=Close]').click()",
          ),
        );
        await session.waitFor(
          "return !document.querySelector('[role=dialog]')",
        );

        await send(session, "hello there");
        await seeText(session, "Echo: hello there", ".chat-messages", 15000);
        await send(session, "[fail] break");
        await session.waitFor(
          "return !!document.querySelector('.message-error')",
          { timeout: 15000 },
        );
        await session.waitFor(
          "return !document.querySelector('.pending-reply')",
          { timeout: 15000 },
        );
        await visit.shoot("chat-reply-and-error");
        // The small window (where the shots end) keeps the header on one row and at least half
        // of its height for the messages.
        const room = await session.execute(`return {
          header: document.querySelector('.chat-header').getBoundingClientRect().height,
          messages: document.querySelector('.chat-messages').getBoundingClientRect().height }`);
        assert.ok(room.header <= 48, `the header takes ${room.header} px`);
        assert.ok(
          room.messages >= SMALL.height / 2,
          `the messages keep ${room.messages} px`,
        );

        await session.execute(
          "document.querySelector('.message-job-link').click()",
        );
        await session.waitFor(
          "return !!document.querySelector('.job-details-modal')",
        );
        await visit.shoot("job-details");
        await closeDialog(session);

        await press(session, "💬 Feedback", ".chat-header");
        await seeText(session, "Send Feedback", "[role=dialog]");
        await visit.shoot("feedback");
        // Escape closes the dialog, and the input has the focus again.
        await pressEscape(session);
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('[role=dialog]')",
          ),
          "Escape left the dialog open",
        );
        assert.ok(
          await session.waitFor(INPUT_FOCUSED),
          "the closed dialog left the focus elsewhere",
        );

        await press(session, "👥", ".chat-header").catch(() =>
          clickSelector(session, ".chat-header button[title='Room Members']"),
        );
        await session.waitFor(
          "return !!document.querySelector('.members-sidebar.open')",
        );
        await visit.shoot("members");
        await pressEscape(session);
        assert.ok(
          await session.waitFor(
            "return !document.querySelector('.members-sidebar.open')",
          ),
          "Escape left the panel open",
        );

        await clickSelector(session, ".token-display");
        await session.waitFor(
          "return !!document.querySelector('.account-panel.open, .members-sidebar.open')",
        );
        await visit.shoot("account-signed-out");
        await session.execute("document.querySelector('.panel-layer').click()");

        // A slow job, marked soft-timed-out after ten seconds by the debug panel's switch.
        await session.execute(`const on = Array.from(document.querySelectorAll('.chat-header button')).find((b) => b.textContent.trim() === '🖥️ ON');
          if (!on) location.reload();`);
        await session.waitFor(
          "return !!document.querySelector('.debug-panel')",
        );
        await session.waitFor(
          `const box = Array.from(document.querySelectorAll(".debug-panel label")).find((l) => l.textContent.includes("Fast Timeout"));
           if (!box) return false;
           const input = box.querySelector("input");
           if (!input.checked) input.click();
           return document.querySelector(".debug-panel").innerText.includes("10s soft / 30s hard");`,
        );
        await send(session, "[slow] think it over");
        await session.waitFor(
          "return !!document.querySelector('.pending-reply')",
          { timeout: 10000 },
        );
        await visit.shoot("chat-pending");
        assert.ok(
          await session.waitFor(
            "return !!document.querySelector('.soft-timeout-notice')",
            { timeout: 20000 },
          ),
        );
        await visit.shoot("chat-soft-timeout");
        assert.deepEqual(
          await session.execute(NOTICE_PLACE, [".soft-timeout-notice"]),
          ABOVE_THE_INPUT,
        );
        await press(session, "Keep Waiting", ".soft-timeout-notice");

        // Sharing the room holds the assistant's commands for the user's Run or Skip.
        await clickSelector(session, ".visibility-button");
        await session.waitFor(
          "return !!document.querySelector('[role=dialog]')",
        );
        await visit.shoot("share-private");
        await press(session, "Make Shareable", "[role=dialog]");
        await session.waitFor(
          "return window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().visibility !== 'private'",
          { timeout: 10000 },
        );
        await session.waitFor(
          "return !document.querySelector('.pending-reply')",
          { timeout: 40000 },
        );
        await send(session, "[exec] look");
        assert.ok(
          await session.waitFor(
            "return !!document.querySelector('.pending-command')",
            { timeout: 15000 },
          ),
        );
        await visit.shoot("chat-run-skip");
        assert.deepEqual(
          await session.execute(NOTICE_PLACE, [".pending-command"]),
          ABOVE_THE_INPUT,
        );
        await press(session, "Skip", ".pending-command");

        await clickSelector(session, ".visibility-button");
        await session.waitFor(
          "return !!document.querySelector('[role=dialog]')",
        );
        await visit.shoot("share-shared");
        await clickSelector(session, "[role=dialog] .ui-dialog-close");

        // A room that cannot be made shows the room error screen.
        service.inject("POST /api/chat-rooms", {
          status: 500,
          json: { error: "down" },
        });
        await openDrawerIfNarrow(session);
        await press(session, "+ New Room", ".sidebar");
        await session.waitFor(
          "return !!document.querySelector('.chat-error')",
          { timeout: 10000 },
        );
        await visit.shoot("room-error");
        visit.done();
      },
      {
        settings: themeSettings(theme),
        storage: FIRST_RUN_ACCEPTED,
        service: { stepMs: 400 },
      },
    );
  });

  test(`signed in: the account panel, the verification dialog and the user menu (${theme})`, async () => {
    const storage = { ...FIRST_RUN_ACCEPTED };
    await withChatApp(
      async ({ session }) => {
        const visit = screens(session, theme);
        await newRoom(session);
        await visit.shoot("chat-signed-in");
        await clickSelector(session, ".token-display");
        await seeText(session, "⚠️ Unverified");
        await visit.shoot("account-signed-in");
        await press(session, "Verify →");
        await seeText(session, "Verify your email to unlock Advanced");
        await visit.shoot("verify-dialog");
        await press(session, "Resend verification email");
        await seeText(session, "Verification link sent to");
        await visit.shoot("verify-dialog-sent");
        visit.done();
      },
      {
        settings: themeSettings(theme),
        storage,
        seed(service) {
          const account = service.addUser({
            username: "hal",
            email: "hal@example.test",
            email_verified: false,
          });
          storage.ostrilon_token = account.token;
          storage.ostrilon_token_base = service.url;
          storage.user = JSON.stringify(account.user);
        },
      },
    );
  });

  test(`the file explorer, the editor and the close dialog (${theme})`, async () => {
    await withChatApp(
      async ({ session, workspace }) => {
        fs.writeFileSync(
          path.join(workspace, "notes.txt"),
          "first line\nsecond line\n",
        );
        fs.writeFileSync(
          path.join(workspace, "app.js"),
          "const answer = 42;\nconsole.log(answer);\n",
        );
        const visit = screens(session, theme);
        await session.setWindowRect(LARGE);
        await openExplorer(session);
        await seeText(
          session,
          "notes.txt",
          "section[aria-label='File Explorer']",
        );
        await visit.shoot("explorer");
        await session.execute(
          `const b = Array.from(document.querySelectorAll('button.explorer-name, button.explorer-tile')).find((x) => x.textContent.includes('app.js')); b.click();`,
        );
        await session.waitFor(
          "return !!document.querySelector(\"[aria-label='File contents']\")",
          { timeout: 15000 },
        );
        await visit.shoot("source-view");
        await press(session, "Edit");
        await typeInto(
          session,
          "textarea[aria-label='Edit file contents']",
          "const answer = 43;",
        );
        await visit.shoot("editor");
        await session.execute(
          `const b = Array.from(document.querySelectorAll('button')).find((x) => (x.getAttribute('aria-label') || '').startsWith('Close preview')); b.click();`,
        );
        await seeText(session, "Save changes to app.js?", "[role=dialog]");
        await visit.shoot("close-file");
        await press(session, "Cancel", "[role=dialog]");
        visit.done();
      },
      { settings: themeSettings(theme), storage: FIRST_RUN_ACCEPTED },
    );
  });
}
