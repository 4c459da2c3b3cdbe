// The account side of the real app against the fake chat service: the first-run notice,
// sign-up, sign-out, sign-in and its failures, the e-mail link pages, the restriction page
// with its appeal and re-check, feedback with error details, the settings panel with Test
// Connection, and the contact form. The account dialogs are the chat page's own: its
// sidebar's "Sign In" and "Sign Up", its user menu and account panel, its "💬 Feedback".
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { startModelServer } from "../fakes/model-server.mjs";
import { openPage, saveScreenshot as save, withApp } from "../lib/app.mjs";
import { withChatApp } from "../lib/chat.mjs";
import { choose, clickSelector, sendMessage, setValue, typeInto as type } from "../lib/page-ui.mjs";

// A screenshot once two frames have been drawn, so it shows what the test just saw.
async function saveScreenshot(session, name) {
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));`);
  return save(session, name);
}

const ACCEPTED = { ostrilon_disclaimer_accepted: "true" };

// Clicks the button (or link) whose text is `text`, within `scope`.
async function press(session, text, scope = "body") {
  const ok = await session.waitFor(
    `const all = Array.from(document.querySelectorAll(arguments[1] + ' button, ' + arguments[1] + ' a'));
     const el = all.find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!el) return false;
     el.click();
     return true;`,
    { args: [text, scope] },
  );
  assert.ok(ok, `no enabled button "${text}"`);
}

async function seeText(session, text, timeout = 10000) {
  const ok = await session.waitFor(
    "return document.body.innerText.includes(arguments[0])",
    { args: [text], timeout },
  );
  assert.ok(
    ok,
    `never showed "${text}"; the page shows:\n${await session.execute("return document.body.innerText")}`,
  );
}

const stored = (session, key) =>
  session.execute("return localStorage.getItem(arguments[0])", [key]);

async function until(predicate, what, timeout = 8000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never happened: ${what}`);
}

function closedPort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test("the first-run notice stands before the chat until it is accepted, once", async () => {
  await withApp(async ({ session }) => {
    await openPage(session, "/");
    await seeText(session, "Before You Chat");
    await seeText(
      session,
      "Ostrilon.ai is a utility, like a calculator for words.",
    );
    await saveScreenshot(session, "accounts-first-run-dark.png");
    // A click beside the box does nothing: the notice has no other way out.
    await session.execute(
      "document.querySelector('.disclaimer-modal-overlay').click()",
    );
    await seeText(session, "Before You Chat");
    await session.setWindowRect({ width: 500, height: 400 });
    await saveScreenshot(session, "accounts-first-run-500x400.png");
    await session.setWindowRect({ width: 900, height: 700 });

    await press(session, "I Understand, Let's Chat");
    await session.waitFor(
      "return document.querySelector('.chat-page')",
    );
    assert.equal(await stored(session, "ostrilon_disclaimer_accepted"), "true");
    await openPage(session, "/");
    assert.ok(
      await session.waitFor(
        "return document.querySelector('.chat-page')",
      ),
    );
    assert.equal(
      await session.execute(
        "return !!document.querySelector('.disclaimer-modal-box')",
      ),
      false,
    );

    // Only "true" counts.
    await session.execute(
      "localStorage.setItem('ostrilon_disclaimer_accepted', '1'); localStorage.setItem('ostrilon_settings', JSON.stringify({ theme: 'light' }))",
    );
    await openPage(session, "/");
    await seeText(session, "Before You Chat");
    await saveScreenshot(session, "accounts-first-run-light.png");
  });
});

test("register, sign out, sign in (the anonymous rooms are claimed), a wrong password and a forgotten password", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await press(session, "Sign Up");
      await seeText(session, "Create Account");
      await session.waitFor(
        "return document.querySelector('input[name=password]')",
      );
      const fields = await session.execute(
        `return Array.from(document.querySelectorAll('[role=dialog] input')).map((i) => [i.name, i.type, i.autocomplete])`,
      );
      assert.deepEqual(
        fields.filter(([name]) => name === "password"),
        [["password", "password", "new-password"]],
      );
      await type(session, "input[name=username]", "dana");
      await type(session, "input[name=email]", "dana@example.test");
      await type(session, "input[name=password]", "secret-pass");
      await saveScreenshot(session, "accounts-register-dark.png");
      const clientBefore = await stored(session, "ostrilon_client_id");
      await press(session, "Create Account", "[role=dialog] form");
      // The sign-in claims the anonymous rooms, then the page starts over signed in.
      await seeText(session, "Sign Out");
      assert.equal(JSON.parse(await stored(session, "user")).username, "dana");
      assert.equal(await stored(session, "ostrilon_token_base"), service.url);
      const register = service.requestsTo("POST /auth/register")[0];
      assert.equal(register.body.marketing_opt_in, true);
      const claim = service.requestsTo("POST /api/claim-rooms")[0];
      assert.equal(claim.headers["x-client-id"], clientBefore);
      assert.match(claim.headers.authorization, /^Bearer tok_/);

      await press(session, "Sign Out");
      await seeText(session, "Sign In");
      assert.equal(await stored(session, "user"), null);
      assert.equal(await stored(session, "ostrilon_token"), null);
      assert.equal(service.requestsTo("POST /auth/logout").length, 1);

      await press(session, "Sign In");
      await seeText(session, "Welcome Back");
      const password = await session.execute(
        "const i = document.querySelector('input[name=password]'); return [i.type, i.autocomplete]",
      );
      assert.deepEqual(password, ["password", "current-password"]);
      await type(session, "input[name=identifier]", "dana");
      await type(session, "input[name=password]", "wrong-pass");
      await press(session, "Sign In", "[role=dialog] form");
      await seeText(session, "Invalid username or password");
      await saveScreenshot(session, "accounts-wrong-password.png");
      assert.equal(await stored(session, "user"), null);
      const tried = service.requestsTo("POST /auth/login").at(-1).body;
      assert.deepEqual(Object.keys(tried).sort(), [
        "email",
        "password",
        "username",
      ]);
      assert.equal(tried.email, "dana");
      assert.equal(tried.username, "dana");
      // The wrong password is not shown anywhere on the page.
      assert.equal(
        await session.execute(
          "return document.body.innerText.includes('wrong-pass')",
        ),
        false,
      );

      await press(session, "Forgot Password?");
      await seeText(session, "Reset Password");
      await type(session, "input[name=email]", "dana@example.test");
      await press(session, "Send Reset Link", "[role=dialog] form");
      await seeText(
        session,
        "If an account exists, a password reset link has been sent.",
      );
      await seeText(session, "Welcome Back");

      const claimsBefore = service.requestsTo("POST /api/claim-rooms").length;
      await type(session, "input[name=identifier]", "dana@example.test");
      await type(session, "input[name=password]", "secret-pass");
      await press(session, "Sign In", "[role=dialog] form");
      await seeText(session, "Sign Out");
      // The sign-in claims the anonymous rooms (and the reloaded page's first check again).
      await until(
        () => service.requestsTo("POST /api/claim-rooms").length > claimsBefore,
        "the rooms claimed at the second sign-in",
      );
      for (const claim of service.requestsTo("POST /api/claim-rooms").slice(claimsBefore))
        assert.match(claim.headers.authorization, /^Bearer tok_/);
    },
    { route: "/", storage: { ...ACCEPTED } },
  );
});

test("sign-in survives the service answering badly, and one click sends once", async () => {
  const cases = [
    {
      name: "an HTML error page",
      failure: { status: 500, body: "<html><body>Bad gateway</body></html>" },
      shown: "Network error. Please try again.",
    },
    {
      name: "a 429 with Retry-After",
      failure: {
        status: 429,
        json: { error: "Too many attempts" },
        headers: { "Retry-After": "30" },
      },
      shown: "Too many attempts",
    },
    {
      name: "a token that is not a string",
      failure: {
        status: 200,
        json: { user: { id: 1, username: "x" }, token: 42 },
      },
      shown: "Authentication failed",
    },
    {
      name: "a success without a user",
      failure: { status: 200, json: { token: "abc" } },
      shown: "Authentication failed",
    },
  ];
  await withChatApp(
    async ({ session, service }) => {
      await press(session, "Sign In");
      await type(session, "input[name=identifier]", "erin");
      await type(session, "input[name=password]", "password");
      for (const { name, failure, shown } of cases) {
        service.inject("POST /auth/login", { ...failure, times: 1 });
        const sent = service.requestsTo("POST /auth/login").length;
        await press(session, "Sign In", "[role=dialog] form");
        await until(
          () => service.requestsTo("POST /auth/login").length === sent + 1,
          `${name}: the request`,
          15000,
        ).catch(async (e) => {
          console.log(
            await session.execute("return document.body.innerText"),
            service.requests.map((r) => r.method + " " + r.path),
          );
          throw e;
        });
        // The answer is handled once the button is free again.
        assert.ok(
          await session.waitFor(
            "const b = document.querySelector('[role=dialog] form button[type=submit]'); return b && !b.disabled",
          ),
        );
        await seeText(session, shown);
        assert.equal(await stored(session, "user"), null, name);
        assert.equal(await stored(session, "ostrilon_token"), null, name);
      }
      // A slow answer: the form is disabled while it runs, so a second click sends nothing.
      service.inject("POST /auth/login", {
        delayMs: 1500,
        status: 401,
        json: { error: "Slow no" },
        times: 1,
      });
      const before = service.requestsTo("POST /auth/login").length;
      await session.execute(
        `const b = document.querySelector('[role=dialog] form button[type=submit]'); b.click(); setTimeout(() => b.click(), 50);`,
      );
      await seeText(session, "Please wait...");
      await seeText(session, "Slow no");
      assert.equal(service.requestsTo("POST /auth/login").length, before + 1);
      // What the sign-up form itself refuses, as typed by a person: nothing is sent.
      await press(session, "Sign up");
      const refused = [
        {
          name: "a 300-character address with blanks",
          email: `a b${"x".repeat(300)}@example.test`,
          password: "password",
          field: "email",
        },
        {
          name: "a 5-character password",
          email: "erin@example.test",
          password: "pass5",
          field: "password",
        },
      ];
      for (const { name, email, password, field } of refused) {
        await type(session, "input[name=username]", "erin");
        await type(session, "input[name=email]", email);
        await type(session, "input[name=password]", password);
        const registers = service.requestsTo("POST /auth/register").length;
        await press(session, "Create Account", "[role=dialog] form");
        await new Promise((r) => setTimeout(r, 300));
        assert.equal(
          service.requestsTo("POST /auth/register").length,
          registers,
          name,
        );
        assert.equal(
          await session.execute(
            "return document.querySelector(arguments[0]).validity.valid",
            [`input[name=${field}]`],
          ),
          false,
          name,
        );
      }
    },
    { route: "/", storage: { ...ACCEPTED } },
  );
});

test("an e-mail is verified through its link page; expired links and reset links", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await openPage(
        session,
        "/?debug=true#/verify-email?token=good%2F..%2Ftoken",
      );
      await seeText(session, "Email verified! Redirecting to chat...");
      assert.equal(
        service.requestsTo("POST /api/auth/verify-email")[0].body.token,
        "good/../token",
      );
      await session.waitFor("return location.hash === '#/'", { timeout: 5000 });

      await openPage(session, "/?debug=true#/verify-email?token=expired");
      // The service's answer has no `message` of its own.
      await seeText(session, "Your verification link has expired.");
      await saveScreenshot(session, "accounts-verify-expired.png");
      await press(session, "Resend Verification Email");
      // Nobody is signed in: the page says how to get a new link.
      await seeText(
        session,
        "You need to log in to request a new verification email.",
      );

      await openPage(session, "/?debug=true#/verify-email");
      await seeText(session, "Invalid link: No token provided");

      await openPage(session, "/?debug=true#/reset-password?token=r1");
      await type(session, "input[name=new-password]", "short");
      await type(session, "input[name=confirm-password]", "other");
      await press(session, "Reset Password", "form");
      await seeText(session, "Password must be at least 6 characters");
      await type(session, "input[name=new-password]", "longer-pass");
      await type(session, "input[name=confirm-password]", "longer-pass");
      await press(session, "Reset Password", "form");
      await seeText(session, "Password Reset!");
      assert.deepEqual(
        service.requestsTo("POST /api/auth/reset-password")[0].body,
        { token: "r1", new_password: "longer-pass" },
      );
      await press(session, "Go to Chat");
      await session.waitFor("return location.hash === '#/'", { timeout: 5000 });
      // "/chat" is the home route, never a room named "chat".
      assert.equal(
        service.requestsTo("POST /api/chat-rooms/:room/join").length,
        0,
      );
    },
    { storage: { ...ACCEPTED } },
  );
});

test("a restricted user sees the restriction page, appeals, and is let back in once the restriction is lifted", async () => {
  const storage = { ...ACCEPTED };
  let account;
  await withChatApp(
    async ({ session, service }) => {
      await seeText(session, "Terms of Service Violation");
      await seeText(
        session,
        "This restriction will be lifted in approximately 3 days.",
      );
      await saveScreenshot(session, "accounts-restricted.png");
      // The first check spoke for the session, as the session check does.
      const me = service.requestsTo("GET /api/auth/me")[0];
      assert.match(me.headers.authorization, /^Bearer /);
      assert.ok(me.headers["x-client-id"]);

      await press(session, "Submit an Appeal →");
      await press(session, "Submit Appeal");
      await seeText(
        session,
        "Please tell us why you believe this ban should be lifted.",
      );
      await type(
        session,
        "textarea[name=message]",
        "It was a misunderstanding.",
      );
      await press(session, "Submit Appeal");
      await seeText(
        session,
        "You have already submitted an appeal for this restriction.",
      );
      const appeal = service.state.feedback.at(-1);
      assert.equal(appeal.type, "appeal");
      assert.equal(appeal.message, "It was a misunderstanding.");
      assert.equal(appeal.banned_reason, "harassment");

      // Still restricted: the re-check says so and the page stays.
      await press(session, "Check if my access has been restored");
      await seeText(session, "Your access is still restricted.");
      // A server failure proves nothing either.
      service.inject("POST /api/jobs", {
        status: 502,
        body: "<html>Bad gateway</html>",
        times: 1,
      });
      await press(session, "Check if my access has been restored");
      await seeText(session, "Your access is still restricted.");
      assert.notEqual(await stored(session, "ostrilon_ban_info"), null);

      service.state.users.get(account.user.id).banInfo = null;
      await press(session, "Check if my access has been restored");
      await seeText(session, "Sign Out");
      assert.equal(await stored(session, "ostrilon_ban_info"), null);
      await saveScreenshot(session, "accounts-restored.png");
    },
    {
      route: "/",
      storage,
      seed(service) {
        account = service.addUser({
          username: "fran",
          banInfo: {
            banned_reason: "harassment",
            ban_type: "temporary",
            banned_at: "2026-12-01T00:00:00Z",
            expires_at: new Date(
              Date.now() + 2.5 * 24 * 3600 * 1000,
            ).toISOString(),
            show_duration: true,
            reason: "Harassment",
          },
        });
        storage.ostrilon_token = account.token;
        storage.ostrilon_token_base = service.url;
        storage.user = JSON.stringify(account.user);
      },
    },
  );
});

test('a feedback report carries its error details, and plain feedback says "(No message)"', async () => {
  await withChatApp(
    async ({ session, service }) => {
      // A message the service refuses: its error carries the details, and its report with it.
      await press(session, "+ New Room");
      assert.ok(
        await session.waitFor(
          "return !!window.__OSTRILON_DEBUG_TOOLS__.chatPage.state().currentRoom",
        ),
      );
      service.inject("POST /api/jobs", {
        status: 429,
        json: { error: "Slow down", code: "rate_limited" },
        headers: { "Retry-After": "30" },
        times: 1,
      });
      await sendMessage(session, "secret prompt");
      await seeText(
        session,
        "Failed to send message: HTTP 429 — Slow down Retry after 30 seconds.",
      );
      await press(session, "Report this issue →");
      await seeText(session, "Report an Issue");
      await seeText(
        session,
        "The error details will be included automatically.",
      );
      await saveScreenshot(session, "accounts-report.png");
      await press(session, "Send Report");
      await seeText(session, "Thanks for the report!");
      const report = service.state.feedback.at(-1);
      assert.equal(report.type, "bug_report");
      assert.equal(report.error_type, "submission_failed");
      // The refused message had only the page's own stand-in id: no job is named.
      assert.equal(report.job_id, null);
      assert.equal(report.diagnostics.http_status, 429);
      assert.equal(report.diagnostics.code, "rate_limited");
      assert.match(
        report.message,
        /^\(No details provided\)\n\n\[Automatic error details\]\nHTTP 429\nCode: rate_limited\nSlow down$/,
      );
      assert.ok(!JSON.stringify(report).includes("secret prompt"));
      await press(session, "Close");

      // A job that failed at the service: its report names the job.
      await sendMessage(session, "[fail] once more");
      await seeText(session, "Report this issue →");
      assert.ok(
        await session.waitFor(
          "return document.querySelectorAll('.chat-messages .message-error').length === 2",
          { timeout: 20000 },
        ),
      );
      const failed = service.jobs().find((j) => j.status === "failed");
      assert.ok(failed, "no failed job at the service");
      await session.execute(
        "const all = document.querySelectorAll('.chat-messages .message-error'); all[all.length - 1].querySelector('.message-report').click()",
      );
      await seeText(session, `Job ID: ${failed.id} • Error: job_failed`);
      await press(session, "Send Report");
      await seeText(session, "Thanks for the report!");
      assert.equal(service.state.feedback.at(-1).job_id, failed.id);
      await press(session, "Close");

      // Feedback from a room without failures carries no details.
      await press(session, "+ New Room");
      await seeText(session, "Start typing to work through something.");
      await press(session, "💬 Feedback");
      await seeText(session, "Send Feedback");
      // A 429 says so whatever the body's own text.
      service.inject("POST /api/feedback", {
        status: 429,
        json: { error: "nope" },
        times: 1,
      });
      await press(session, "Send Feedback", "[role=dialog] form");
      await seeText(session, "Too many submissions. Please try again later.");
      // A 1 MB text goes as typed; the dialog stays usable.
      await setValue(session, "textarea[name=message]", "x".repeat(1024 * 1024));
      await press(session, "Send Feedback", "[role=dialog] form");
      await seeText(session, "Thanks for the feedback!", 15000);
      const plain = service.state.feedback.at(-1);
      assert.equal(plain.message.length, 1024 * 1024);
      assert.equal(plain.error_type, "feedback");
      assert.equal("diagnostics" in plain, false);
    },
    { route: "/", storage: { ...ACCEPTED } },
  );
});

test("the settings panel tests own model servers, warns of a plain-http service and saves the whole record", async () => {
  const ollama = await startModelServer({
    mode: "ollama",
    models: ["llama-e2e", "other"],
  });
  const openai = await startModelServer({
    mode: "openai",
    models: ["gpt-e2e"],
  });
  const dead = await closedPort();
  try {
    await withChatApp(
      async ({ session, service }) => {
        const open = async () => {
          await clickSelector(session, 'button[title="Settings"]');
          await seeText(session, "Application Settings");
        };
        await open();
        await choose(session, "select[name=backendType]", "ollama");
        assert.equal(
          await session.execute(
            "return document.querySelector('input[name=customApiUrl]').value",
          ),
          "http://localhost:11434",
        );
        await type(
          session,
          "input[name=customApiUrl]",
          ollama.url ?? `http://127.0.0.1:${ollama.port}`,
        );
        await press(session, "Test Connection");
        await seeText(session, "Connected (ollama): found 2 models");
        assert.equal(
          await session.execute(
            "return document.querySelector('input[name=byomModel]').value",
          ),
          "llama-e2e",
        );
        await saveScreenshot(session, "accounts-settings-ollama.png");

        await choose(session, "select[name=backendType]", "openai");
        const key = await session.execute(
          "const i = document.querySelector('input[name=apiKey]'); return i && [i.type, i.autocomplete]",
        );
        assert.deepEqual(key, ["password", "off"]);
        await type(
          session,
          "input[name=customApiUrl]",
          openai.url ?? `http://127.0.0.1:${openai.port}`,
        );
        await press(session, "Test Connection");
        await seeText(session, "Connected (openai): found 1 models");
        // The model field was filled already: the probe leaves it.
        assert.equal(
          await session.execute(
            "return document.querySelector('input[name=byomModel]').value",
          ),
          "llama-e2e",
        );

        await type(
          session,
          "input[name=customApiUrl]",
          `http://127.0.0.1:${dead}`,
        );
        await press(session, "Test Connection");
        await seeText(session, "Connection failed: Server not reachable");
        await type(session, "input[name=apiKey]", "sk-very-secret");
        await press(session, "Cancel");
        assert.equal(
          JSON.parse(await stored(session, "ostrilon_settings")).backendType ??
            "ostrilon",
          "ostrilon",
        );

        // A plain-http service elsewhere than this computer is named a risk.
        await open();
        await choose(session, "select[name=apiEnvironment]", "custom");
        await type(
          session,
          "input[name=customApiUrl]",
          "http://chat.example.test",
        );
        await seeText(session, "not encrypted");
        await type(session, "input[name=customApiUrl]", service.url);
        assert.equal(
          await session.execute(
            "return document.body.innerText.includes('not encrypted')",
          ),
          false,
        );
        await type(session, "input[name=agentMaxDepth]", "25");
        await press(session, "Save & Reload");
        // Out of range: the form's own check keeps it from being saved.
        assert.equal(
          await session.execute(
            "return !!document.querySelector('[role=dialog]')",
          ),
          true,
        );
        await type(session, "input[name=agentMaxDepth]", "7");
        await session.execute("window.__beforeReload = true");
        await press(session, "Save & Reload");
        await session.waitFor(
          'return !window.__beforeReload && document.readyState === "complete"',
          { timeout: 10000 },
        );
        const saved = JSON.parse(await stored(session, "ostrilon_settings"));
        assert.equal(saved.agentMaxDepth, "7");
        assert.equal(saved.apiEnvironment, "custom");
        assert.equal(saved.customApiUrl, service.url);
        assert.equal(saved.theme, "light");
        // No key typed before Cancel reached storage.
        assert.ok(!JSON.stringify(saved).includes("sk-very-secret"));
        await open();
        await saveScreenshot(session, "accounts-settings-light.png");
      },
      {
        route: "/",
        storage: { ...ACCEPTED },
        settings: { theme: "light" },
      },
    );
  } finally {
    await ollama.close();
    await openai.close();
  }
});

test("the contact form sends its message and says when it was refused", async () => {
  await withChatApp(
    async ({ session, service }) => {
      await seeText(session, "Contact Us");
      // Required fields are checked before anything is sent.
      await press(session, "Send Message");
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(service.requestsTo("POST /api/feedback").length, 0);
      await type(session, "input[name=name]", "Gil");
      await type(session, "input[name=email]", "gil@example.test");
      await type(session, "input[name=subject]", "Hello");
      await type(session, "textarea[name=message]", "A question.");
      service.inject("POST /api/feedback", {
        status: 429,
        json: { error: "slow" },
        times: 1,
      });
      await press(session, "Send Message");
      await seeText(session, "Too many submissions. Please try again later.");
      await saveScreenshot(session, "accounts-contact.png");
      await press(session, "Send Message");
      await seeText(session, "Message Sent!");
      const sent = service.state.feedback.at(-1);
      assert.deepEqual(
        {
          type: sent.type,
          message: sent.message,
          nickname: sent.nickname,
          email: sent.email,
          subject: sent.subject,
        },
        {
          type: "feedback",
          message: "A question.",
          nickname: "Gil",
          email: "gil@example.test",
          subject: "Hello",
        },
      );
      await press(session, "← Back to Chat");
      await session.waitFor("return location.hash === '#/'", { timeout: 5000 });
    },
    { route: "/contact", storage: { ...ACCEPTED } },
  );
});

test("the verification dialog corrects the address; the dialogs fit the smallest window in the light theme", async () => {
  const storage = { ...ACCEPTED };
  await withChatApp(
    async ({ session, service }) => {
      await session.setWindowRect({ width: 500, height: 400 });
      try {
        // The account panel, from the user menu of the rooms drawer.
        await clickSelector(session, ".menu-button");
        await press(session, "hal", ".user-profile-menu");
        await seeText(session, "⚠️ Unverified");
        await press(session, "Verify →", ".account-panel");
        await seeText(session, "Verify your email to unlock Advanced");
        await saveScreenshot(
          session,
          "accounts-verify-dialog-light-500x400.png",
        );
        await press(session, "Resend verification email");
        await seeText(
          session,
          "Verification link sent to hal@example.test! Please check your inbox and spam folder.",
        );
        assert.match(
          service.requestsTo("POST /auth/me/email/verify")[0].headers
            .authorization,
          /^Bearer /,
        );

        await press(session, "Edit email address →");
        // The same address in other letters sends nothing.
        await type(
          session,
          'input[placeholder="Enter your correct email"]',
          "HAL@example.test",
        );
        await press(session, "Save & Send Verification");
        await seeText(session, "Edit email address →");
        assert.equal(service.requestsTo("PUT /auth/me/email").length, 0);
        await press(session, "Edit email address →");
        await type(
          session,
          'input[placeholder="Enter your correct email"]',
          "hal2@example.test",
        );
        await press(session, "Save & Send Verification");
        await seeText(
          session,
          "Email updated to hal2@example.test! A new verification email has been dispatched.",
        );
        const user = JSON.parse(await stored(session, "user"));
        assert.equal(user.email, "hal2@example.test");
        assert.equal(user.email_verified, false);
        await press(session, "×", ".ui-dialog");
        // The account panel behind the dialog shows the new address too.
        await seeText(session, "hal2@example.test");
        assert.equal(
          await session.execute(
            "return document.querySelector('.account-panel').innerText.includes('hal2@example.test')",
          ),
          true,
        );

        await press(session, "Sign Out");
        await press(session, "Sign In");
        await seeText(session, "Welcome Back");
        await saveScreenshot(session, "accounts-login-light-500x400.png");
        // The submit button is reachable in the smallest window.
        const reachable =
          await session.execute(`const d = document.querySelector('.ui-dialog');
        d.scrollTop = d.scrollHeight;
        const b = d.querySelector('button[type=submit]').getBoundingClientRect();
        return b.bottom <= innerHeight && b.top >= 0;`);
        assert.equal(reachable, true);
      } finally {
        await session.setWindowRect({ width: 900, height: 700 });
      }
    },
    {
      route: "/",
      storage,
      settings: { theme: "light" },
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
