import { beforeEach, describe, expect, it, vi } from "vitest";
import { BAN_INFO_KEY, TOKEN_BASE_KEY, TOKEN_KEY, USER_KEY } from "../../foundation/storageKeys";
import { defaultSettings, type Settings } from "../../foundation/settings";
import type { BanInfo } from "../api/restriction";
import { bodyText } from "./answers";
import { isEuropeanZone } from "./europeanZone";
import { contactBody, reportBody, sendFeedbackBody, TOO_MANY } from "./feedback";
import {
  APPEAL_BLANK,
  APPEAL_FAILED,
  durationText,
  firstCheck,
  recheck,
  reloadOutOfRestriction,
  submitAppeal,
  viewOf,
  type ReloadGuard,
  type RestrictionPort,
} from "./restriction";
import {
  changesService,
  chooseBackend,
  isInsecureServiceUrl,
  testResultLine,
  visibleFields,
  afterProbe,
} from "./settingsForm";
import { AUTH_FAILED, NETWORK_ERROR, submitAuth, pageAuthPort, type AuthPort } from "./signIn";
import { resetInputError, verifyToken, resendFromPage, MISMATCH, TOO_SHORT } from "./emailVerification";

const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json", ...headers } });
const html = (status: number) => new Response("<html><body>Bad gateway</body></html>", { status });

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
});

describe("the European time zone", () => {
  it.each([
    ["Europe/Berlin", 60, true],
    ["GMT", 0, true],
    ["Atlantic/Reykjavik", 0, true],
    ["America/New_York", 60, false],
    ["Africa/Cairo", 120, false],
    [undefined, 60, true],
    [undefined, -300, false],
    [undefined, 240, false],
  ])("%s at %i minutes east → %s", (name, east, european) => {
    expect(isEuropeanZone({ timeZone: () => name, offsetEastMinutes: () => east })).toBe(european);
  });

  it("is not European when the web view cannot say", () => {
    const broken = {
      timeZone: () => {
        throw new Error("no Intl");
      },
      offsetEastMinutes: () => 60,
    };
    expect(isEuropeanZone(broken)).toBe(false);
  });
});

describe("signing in", () => {
  function port(answer: () => Promise<Response>): AuthPort & { sent: unknown[] } {
    const sent: unknown[] = [];
    const record = (body: unknown) => {
      sent.push(body);
      return answer();
    };
    return {
      sent,
      login: (body) => record(body),
      register: (body) => record(body),
      forgotPassword: (email) => record({ email }),
      store: pageAuthPort.store,
    };
  }
  const fields = { email: "ann", username: "ann", password: "secret", marketingOptIn: false };

  it("sends the typed name as both e-mail and username, and stores the record and the token with its base", async () => {
    const p = port(async () => json(200, { user: { id: 7, username: "ann" }, token: "tok-1" }));
    const outcome = await submitAuth("login", fields, p);
    expect(outcome).toEqual({ kind: "signed-in", user: { id: 7, username: "ann" } });
    expect(p.sent).toEqual([{ email: "ann", username: "ann", password: "secret" }]);
    expect(JSON.parse(localStorage.getItem(USER_KEY)!)).toEqual({ id: 7, username: "ann" });
    expect(localStorage.getItem(TOKEN_KEY)).toBe("tok-1");
    expect(localStorage.getItem(TOKEN_BASE_KEY)).not.toBeNull();
  });

  it("keeps the old token when the answer has none", async () => {
    localStorage.setItem(TOKEN_KEY, "old");
    await submitAuth(
      "login",
      fields,
      port(async () => json(200, { user: { id: 1 } })),
    );
    expect(localStorage.getItem(TOKEN_KEY)).toBe("old");
  });

  it.each([
    ["a refusal with its text", () => json(401, { error: "Wrong password" }), "Wrong password"],
    ["a refusal with a message only", () => json(403, { message: "Locked" }), "Locked"],
    ["a refusal without either", () => json(400, {}), AUTH_FAILED],
    ["an HTML error page", () => html(500), NETWORK_ERROR],
    ["an HTML page with a success status", () => html(200), NETWORK_ERROR],
    ["a token that is not a text", () => json(200, { user: { id: 1 }, token: 42 }), AUTH_FAILED],
    ["a success without a user", () => json(200, { token: "t" }), AUTH_FAILED],
    ["a huge error text", () => json(400, { error: "x".repeat(5000) }), `${"x".repeat(300)}\u2026`],
  ])("%s: shows its text and stores nothing", async (_name, answer, text) => {
    const outcome = await submitAuth(
      "login",
      fields,
      port(async () => answer()),
    );
    expect(outcome).toEqual({ kind: "error", text });
    expect(localStorage.getItem(USER_KEY)).toBeNull();
    expect(localStorage.getItem(TOKEN_KEY)).toBeNull();
  });

  it("a failure to send is a network error", async () => {
    const outcome = await submitAuth(
      "register",
      fields,
      port(() => Promise.reject(new TypeError("Load failed"))),
    );
    expect(outcome).toEqual({ kind: "error", text: NETWORK_ERROR });
  });

  it("registration sends the news-mail flag; a reset request signs nobody in", async () => {
    const p = port(async () => json(200, { message: "ok" }));
    await submitAuth("register", { ...fields, email: "a@b.test", marketingOptIn: true }, p);
    expect(p.sent[0]).toEqual({ email: "a@b.test", username: "ann", password: "secret", marketing_opt_in: true });
    expect(await submitAuth("forgot-password", fields, p)).toMatchObject({ kind: "reset-sent" });
    expect(p.sent[1]).toEqual({ email: "ann" });
    expect(localStorage.getItem(USER_KEY)).toBeNull();
  });
});

describe("the restriction's duration", () => {
  const now = Date.parse("2027-01-10T12:00:00Z");
  const inHours = (h: number) => new Date(now + h * 3600_000).toISOString();
  it.each<[string, BanInfo, string | null]>([
    [
      "36 h",
      { show_duration: true, ban_type: "temporary", expires_at: inHours(36) },
      "This restriction will be lifted in approximately 2 days.",
    ],
    [
      "12 h",
      { show_duration: true, ban_type: "temporary", expires_at: inHours(12) },
      "This restriction will be lifted in approximately 1 day.",
    ],
    ["past", { show_duration: true, expires_at: inHours(-5) }, "This restriction should be lifted soon."],
    [
      "200 years",
      { show_duration: true, ban_type: "temporary", expires_at: inHours(200 * 365 * 24) },
      "This action is permanent.",
    ],
    ["permanent without duration", { ban_type: "permanent" }, "This action is permanent."],
    ["no duration asked for", { ban_type: "temporary", expires_at: inHours(36) }, null],
    ["an unparsable date", { show_duration: true, ban_type: "temporary", expires_at: "next week" }, null],
    ["an unparsable date, under age", { show_duration: true, banned_reason: "underage", expires_at: "soon" }, null],
  ])("%s", (_name, ban, text) => {
    expect(durationText(ban, now)).toBe(text);
  });

  it("names the local calendar date of an under-age restriction's end", () => {
    const ban = { show_duration: true, ban_type: "age", expires_at: new Date(2027, 2, 5, 12).toISOString() };
    expect(durationText(ban, now)).toBe("This restriction is scheduled to be lifted on March 5, 2027.");
  });

  it.each<[BanInfo, string]>([
    [{ has_self_harm: true, banned_reason: "harassment" }, "care"],
    [{ ban_type: "selfharm" }, "care"],
    [{ banned_reason: "underage", show_resources: true }, "underage"],
    [{ banned_reason: "harassment" }, "general"],
  ])("%j shows the %s view", (ban, view) => {
    expect(viewOf(ban)).toBe(view);
  });
});

describe("the restriction's checks", () => {
  const identity = { clientId: "client_me", token: "tok" };
  function port(account: () => Promise<Response>, jobs: () => Promise<Response> = account, guard?: ReloadGuard) {
    const reload = vi.fn();
    const p: RestrictionPort = {
      probeAccount: vi.fn(account),
      probeJobs: vi.fn(jobs),
      reload,
      guard: guard ?? { take: () => true },
    };
    return { p, reload };
  }

  it("the first check lifts the restriction on success or 401, at most once in 30 s", async () => {
    const { sessionReloadGuard } = await import("./restriction");
    localStorage.setItem(BAN_INFO_KEY, "{}");
    const { p, reload } = port(async () => json(401, {}), undefined, sessionReloadGuard);
    await firstCheck(identity, p);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(BAN_INFO_KEY)).toBeNull();
    expect(p.probeAccount).toHaveBeenCalledWith(identity);
    // The next load is restricted again and its check says the same: no second reload.
    localStorage.setItem(BAN_INFO_KEY, "{}");
    await firstCheck(identity, p);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(BAN_INFO_KEY)).toBe("{}");
  });

  it("the first check stores a newer record for the next load and otherwise changes nothing", async () => {
    const { p, reload } = port(async () => json(403, { ban_info: { banned_reason: "harassment" } }));
    await firstCheck(identity, p);
    expect(JSON.parse(localStorage.getItem(BAN_INFO_KEY)!)).toEqual({ banned_reason: "harassment" });
    const failing = port(() => Promise.reject(new TypeError("offline")));
    await firstCheck(identity, failing.p);
    expect(reload).not.toHaveBeenCalled();
    expect(failing.reload).not.toHaveBeenCalled();
  });

  it.each([
    ["400", () => json(400, { error: "empty prompt" }), "reloading"],
    ["404", () => json(404, {}), "reloading"],
    ["500", () => html(500), "still-restricted"],
    ["503", () => json(503, {}), "still-restricted"],
    ["403 with the same reason", () => json(403, { ban_info: { banned_reason: "tos_violation" } }), "still-restricted"],
    ["403 with another reason", () => json(403, { ban_info: { banned_reason: "underage" } }), "reloading"],
    ["a network failure", () => Promise.reject(new TypeError("offline")), "still-restricted"],
  ] as const)("a re-check answered %s gives %s", async (_name, answer, result) => {
    localStorage.setItem(BAN_INFO_KEY, JSON.stringify({ banned_reason: "tos_violation" }));
    const { p, reload } = port(
      async () => json(200, {}),
      async () => answer(),
    );
    expect(await recheck({ banned_reason: "tos_violation" }, identity, p)).toBe(result);
    expect(reload).toHaveBeenCalledTimes(result === "reloading" ? 1 : 0);
    expect(p.probeJobs).toHaveBeenCalledWith(identity);
  });

  it.each([
    ["#/banned", "#/"],
    ["#/banned?from=mail", "#/"],
    ["#/bannedroom1", "#/bannedroom1"],
    ["#/room1", "#/room1"],
    ["#/", "#/"],
  ])("the way out of a restriction on %s reloads the page at %s", (hash, at) => {
    const win = { location: { hash, reload: vi.fn() }, history: { state: null, replaceState: vi.fn() } };
    win.history.replaceState.mockImplementation((_s: unknown, _u: string, url: string) => (win.location.hash = url));
    reloadOutOfRestriction(win);
    expect(win.location.reload).toHaveBeenCalledTimes(1);
    expect(win.location.hash).toBe(at);
  });

  it("an appeal of blanks sends nothing; a sent one sets the marker of its restriction", async () => {
    const send = vi.fn(async () => json(200, { ok: true }));
    const ban = { banned_at: "2026-12-01", reason: "Spam", ban_type: "temporary", banned_reason: "tos_violation" };
    const input = { message: "   ", email: "", clientId: "client_me", nickname: null };
    expect(await submitAppeal(ban, input, send)).toBe(APPEAL_BLANK);
    expect(send).not.toHaveBeenCalled();
    expect(await submitAppeal(ban, { ...input, message: " please " }, send)).toBeNull();
    expect(send.mock.calls[0]).toEqual([
      {
        type: "appeal",
        message: " please ",
        client_id: "client_me",
        environment: "prod",
        origin: window.location.origin,
        ban_reason: "Spam",
        ban_type: "temporary",
        banned_reason: "tos_violation",
      },
    ]);
    expect(localStorage.getItem("ostrilon_appeal_submitted_2026-12-01")).toBe("true");
    expect(await submitAppeal(ban, { ...input, message: "x" }, async () => html(500))).toBe(APPEAL_FAILED);
  });
});

describe("feedback bodies", () => {
  const details = {
    endpoint: "/api/jobs",
    method: "POST",
    room_id: "r1",
    occurred_at: "2027-01-01T00:00:00.000Z",
    user_agent: "ua",
    frontend_build: "",
    code: "network_error",
    message: "Load failed",
  };

  it("plain feedback with nothing typed", () => {
    expect(reportBody("", {})).toEqual({
      type: "feedback",
      message: "(No message)",
      job_id: null,
      last_submitted_job_id: null,
      client_id: null,
      nickname: null,
      error_type: "feedback",
      environment: "prod",
      origin: window.location.origin,
    });
  });

  it.each([
    ["", null],
    ["temp-123", null],
    ["debug-stub-1", null],
    ["job_9", "job_9"],
  ])("a report about job %j names %j", (jobId, sent) => {
    expect(reportBody("x", { jobId, errorType: "job_timeout" }).job_id).toBe(sent);
  });

  it("a report attaches the details and their readable block, and keeps the text as typed", () => {
    const body = reportBody("", { errorType: "job_failed", errorDetails: details });
    expect(body.type).toBe("bug_report");
    expect(body.diagnostics).toBe(details);
    expect(body.message).toBe(
      "(No details provided)\n\n[Automatic error details]\nNetwork request failed\nCode: network_error\nLoad failed",
    );
    expect(reportBody("  ", { errorType: "job_failed" }).message).toBe("  ");
  });

  it("the contact form's body, in its order", () => {
    expect(Object.entries(contactBody({ name: "", email: "a@b.test", subject: "", message: "" }))).toEqual([
      ["type", "feedback"],
      ["message", "(No message)"],
      ["nickname", "Anonymous"],
      ["email", "a@b.test"],
      ["subject", ""],
      ["environment", "prod"],
      ["origin", window.location.origin],
    ]);
  });

  it.each([
    ["a 429, whatever its text", () => json(429, { error: "nope" }), TOO_MANY],
    ["a refusal with a text", () => json(400, { error: "Too long" }), "Too long"],
    ["an HTML page", () => html(502), "fallback"],
    ["a network failure", () => Promise.reject(new TypeError("offline")), "fallback"],
    ["success", () => json(200, {}), null],
  ] as const)("%s", async (_name, answer, text) => {
    expect(await sendFeedbackBody({}, "plain", "fallback", async () => answer())).toBe(text);
  });
});

describe("the settings form", () => {
  const copy = (changes: Partial<Settings> = {}): Settings => ({ ...defaultSettings(), ...changes });

  it.each([
    [
      "the cloud in production",
      {},
      { environment: true, endpoint: false, testButton: false, model: false, apiKey: false },
    ],
    [
      "the cloud, custom",
      { apiEnvironment: "custom" },
      { environment: true, endpoint: true, testButton: false, model: false, apiKey: false },
    ],
    [
      "ollama",
      { backendType: "ollama" },
      { environment: false, endpoint: true, testButton: true, model: true, apiKey: false },
    ],
    [
      "openai",
      { backendType: "openai" },
      { environment: false, endpoint: true, testButton: true, model: true, apiKey: true },
    ],
    [
      "an empty backend",
      { backendType: "" },
      { environment: true, endpoint: false, testButton: true, model: false, apiKey: false },
    ],
  ])("%s", (_name, changes, shown) => {
    expect(visibleFields(copy(changes))).toEqual(shown);
  });

  it("a change of backend brings its address; back to the cloud brings production's", () => {
    const ollama = chooseBackend(copy({ customApiUrl: "x" }), "ollama");
    expect(ollama.customApiUrl).toBe("http://localhost:11434");
    expect(chooseBackend(ollama, "ostrilon").customApiUrl).toMatch(/^https:\/\//);
  });

  it.each([
    ["http://chat.example.test", true],
    ["http://192.168.1.5:8080", true],
    ["https://chat.example.test", false],
    ["http://localhost:7890", false],
    ["http://127.0.0.1:9", false],
    ["http://[::1]:80", false],
    ["not a url", false],
  ])("%s is insecure: %s", (url, insecure) => {
    expect(isInsecureServiceUrl(url)).toBe(insecure);
  });

  it("the test result line and the model a probe fills in", () => {
    expect(testResultLine({ type: "ollama", models: ["a", "b"] })).toEqual({
      ok: true,
      text: "Connected (ollama): found 2 models",
    });
    expect(testResultLine({ type: null, models: [] })).toEqual({
      ok: false,
      text: "Connection failed: Server not reachable",
    });
    expect(testResultLine({ type: null, error: "boom" })).toEqual({ ok: false, text: "Connection failed: boom" });
    expect(afterProbe(copy(), { type: "ollama", models: ["m1"] }).byomModel).toBe("m1");
    expect(afterProbe(copy({ byomModel: "mine" }), { type: "ollama", models: ["m1"] }).byomModel).toBe("mine");
  });

  it("a save to another service is a change of service; another backend is not", () => {
    expect(changesService(copy(), copy({ apiEnvironment: "canary" }))).toBe(true);
    expect(changesService(copy(), copy({ backendType: "ollama", customApiUrl: "http://x" }))).toBe(false);
  });
});

describe("the e-mail link pages", () => {
  it.each([
    ["200", () => json(200, {}), { kind: "verified", text: "Email verified! Redirecting to chat..." }],
    ["410 without a message", () => json(410, {}), { kind: "expired", text: "Your verification link has expired." }],
    ["410 with one", () => json(410, { message: "Gone" }), { kind: "expired", text: "Gone" }],
    ["400 with an empty object", () => json(400, {}), { kind: "failed", text: "Verification failed: Unknown error" }],
    ["400 with a JSON text", () => json(400, "bad token"), { kind: "failed", text: "Verification failed: bad token" }],
  ] as const)("verification answered %s", async (_name, answer, outcome) => {
    expect(await verifyToken("t", async () => answer())).toEqual(outcome);
  });

  it("an answer that is not JSON, or none, is an error", async () => {
    expect((await verifyToken("t", async () => html(502))).text).toMatch(/^Error: /);
    expect(await verifyToken("t", () => Promise.reject(new TypeError("Load failed")))).toEqual({
      kind: "failed",
      text: "Error: Load failed",
    });
  });

  it("a resend answered 401 asks for a sign-in", async () => {
    expect(await resendFromPage(async () => json(401, {}))).toEqual({ kind: "needs-sign-in" });
    expect(await resendFromPage(async () => json(429, { error: "Slow" }))).toEqual({ kind: "failed", text: "Slow" });
  });

  it("the short password is named before the mismatch", () => {
    expect(resetInputError("abcde", "other")).toBe(TOO_SHORT);
    expect(resetInputError("abcdef", "abcdeg")).toBe(MISMATCH);
    expect(resetInputError("abcdef", "abcdef")).toBeNull();
  });
});

describe("answers", () => {
  it("reads only texts from a JSON record", () => {
    expect(bodyText({ error: 5, message: "m" }, "error", "message")).toBe("m");
    expect(bodyText("text", "error")).toBeUndefined();
  });
});
