import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PRODUCTION_ORIGIN } from "../../foundation/hosts";
import { installFakeBridge, type FakeBridge } from "../../foundation/testing/fakeBridge";
import { fetchMessages } from "./messages";
import { removeMember } from "./members";
import { jobRequest, submitJob, fetchJob } from "./jobs";
import { joinRoom, setRoomNickname, deleteRoom, checkRoom, fetchMyRooms } from "./rooms";
import { checkSession } from "./auth";
import { siteRequest } from "./site";
import { MAX_ANSWER_CHARS, queryString, readAnswerJson, readAnswerText, serviceFetch, servicePath } from "./http";

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  window.location.hash = "";
  localStorage.setItem("ostrilon_token", "tok-123456789");
  localStorage.setItem("ostrilon_token_base", PRODUCTION_ORIGIN);
  localStorage.setItem("ostrilon_client_id", "client_abc");
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const last = () => bridge.fetches.at(-1)!;
const sentPath = () => {
  const url = new URL(last().url);
  return url.pathname + url.search;
};

describe("the room and job headers", () => {
  it.each([
    ["/api/chat-rooms", "client_abc"],
    ["/chat-rooms/R/members", "client_abc"],
    ["/api/jobs/J", "client_abc"],
    ["/jobs", "client_abc"],
    ["/api/jobsx", null],
    ["/api/chat-roomsX/1", null],
    ["/api/user/chat-rooms", null],
    ["/api/auth/me", null],
  ])("X-Client-Id on %s: %s", async (path, expected) => {
    await serviceFetch(path);
    expect(last().headers.get("X-Client-Id")).toBe(expected);
    expect(last().headers.get("Authorization")).toBe("Bearer tok-123456789");
  });

  it.each([
    ["#/share/R?access_token=T", "/api/chat-rooms/R/messages", "T"],
    ["#/share/R?access_token=T", "/api/chat-rooms/R", "T"],
    ["#/share/R?access_token=T", "/chat-rooms/R", "T"],
    ["#/share/R?access_token=T", "/api/chat-rooms/S", null],
    ["#/share/R?access_token=T", "/api/chat-rooms/RR/messages", null],
    ["#/share/R?access_token=T", "/api/jobs/J", "T"],
    ["#/share/a%20b?access_token=T", `/api/chat-rooms/${encodeURIComponent("a b")}/messages`, "T"],
    ["#/R", "/api/chat-rooms/R", null],
    ["", "/api/chat-rooms/R", null],
  ])("route %j, request %s: X-Access-Token %s", async (hash, path, expected) => {
    window.location.hash = hash;
    await serviceFetch(path);
    expect(last().headers.get("X-Access-Token")).toBe(expected);
  });

  it("sends none of them to a host that is not the service", async () => {
    window.location.hash = "#/share/R?access_token=T";
    await serviceFetch("http://localhost:11434/api/jobs");
    expect(["Authorization", "X-Client-Id", "X-Access-Token"].map((h) => last().headers.get(h))).toEqual([
      null,
      null,
      null,
    ]);
  });
});

describe("paths and queries", () => {
  it("encodes every path segment and every query value", () => {
    expect(servicePath("api", "chat-rooms", "../auth/me", "members", "a/b?c")).toBe(
      "/api/chat-rooms/..%2Fauth%2Fme/members/a%2Fb%3Fc",
    );
    expect(queryString({ client_id: "c 1&x", limit: 50, after: undefined, before: "", token: null })).toBe(
      "?client_id=c%201%26x&limit=50",
    );
    expect(queryString({})).toBe("");
  });

  it.each([
    [
      "history",
      () => fetchMessages("R1", { clientId: "c", limit: 50, accessToken: "a+b" }),
      "/api/chat-rooms/R1/messages?client_id=c&limit=50&access_token=a%2Bb",
    ],
    [
      "poll",
      () => fetchMessages("R1", { clientId: "c", after: "2026-05-01T10:00:00.000Z" }),
      "/api/chat-rooms/R1/messages?client_id=c&after=2026-05-01T10%3A00%3A00.000Z",
    ],
    [
      "transcript page",
      () => fetchMessages("R1", { limit: 50, before: "t" }),
      "/api/chat-rooms/R1/messages?limit=50&before=t",
    ],
    ["job poll", () => fetchJob("j/1", { pollTime: 1234 }), "/api/jobs/j%2F1?_t=1234"],
    ["job details", () => fetchJob("j1"), "/api/jobs/j1"],
    ["delete", () => deleteRoom("R1", "c"), "/api/chat-rooms/R1?client_id=c"],
    [
      "kick",
      () => removeMember("R1", "evil/../x", "c"),
      "/api/chat-rooms/R1/members/evil%2F..%2Fx?requester_client_id=c",
    ],
    [
      "join with token",
      () => joinRoom("R1", { clientId: "c", accessToken: "t" }),
      "/api/chat-rooms/R1/join?access_token=t",
    ],
    ["my rooms", () => fetchMyRooms("c"), "/api/my-rooms?client_id=c"],
  ])("%s", async (_name, send, path) => {
    await send();
    expect(sentPath()).toBe(path);
  });

  it.each(["../auth/me/email", "a b", "R?x=1", "", "x".repeat(65), "ß"])(
    "a room id %j is no room: never a request, a 404 answer",
    async (room) => {
      for (const answer of await Promise.all([
        fetchMessages(room, { clientId: "c" }),
        joinRoom(room, { clientId: "c" }),
        deleteRoom(room, "c"),
        checkRoom(room, "c"),
        setRoomNickname(room, "c", "nick"),
        removeMember(room, "m", "c"),
      ])) {
        expect(answer.status).toBe(404);
      }
      expect(bridge.fetches).toEqual([]);
    },
  );
});

describe("bodies", () => {
  it("sends JSON with its content type; a first attempt has no retry keys at all", async () => {
    await submitJob(
      jobRequest({
        prompt: "p",
        roomId: "R",
        nickname: "n",
        clientId: "c",
        model: "standard",
        modelHint: "",
        runnerTypeHint: null,
      }),
    );
    expect(last().headers.get("Content-Type")).toBe("application/json");
    expect(JSON.parse(String(last().init.body))).toEqual({
      prompt: "p",
      job_type: "txt2txt",
      visibility: "private",
      chat_room_id: "R",
      nickname: "n",
      client_id: "c",
      model: "standard",
    });
    expect(String(last().init.body)).not.toContain("null");
  });

  it("a retry names the job it replaces", () => {
    const request = jobRequest({
      prompt: "p",
      roomId: "R",
      nickname: "n",
      clientId: "c",
      model: "economy",
      isRetry: true,
      parentJobId: "j1",
      runnerIdHint: "r9",
    });
    expect(request).toMatchObject({ is_retry: true, parent_job_id: "j1", runner_id_hint: "r9" });
  });

  it("a reserved nickname is not sent when joining, and refused as a room nickname", async () => {
    await joinRoom("R1", { clientId: "c", nickname: " system " });
    expect(JSON.parse(String(last().init.body))).toEqual({ client_id: "c" });
    await expect(setRoomNickname("R1", "c", "System")).rejects.toThrow(/reserved/);
    expect(bridge.fetches).toHaveLength(1);
  });
});

describe("the web view's own fetch", () => {
  it("the session check sends its token and client id headers, with cookies", async () => {
    const pageFetch = vi.spyOn(window, "fetch").mockResolvedValue(new Response("{}"));
    await checkSession("client abc", { token: "t1" });
    const [url, init] = pageFetch.mock.calls[0];
    expect(url).toBe(`${PRODUCTION_ORIGIN}/auth/me?client_id=client%20abc`);
    expect(init).toMatchObject({
      credentials: "include",
      headers: { Authorization: "Bearer t1", "X-Client-ID": "client abc" },
    });
    expect(bridge.fetches).toEqual([]);
  });

  it("the cloud website path travels as an encoded query value", async () => {
    const pageFetch = vi.spyOn(window, "fetch").mockResolvedValue(new Response("{}"));
    await siteRequest("entry", "a b/index.html?x", { token: null, method: "DELETE", recursive: true });
    expect(pageFetch.mock.calls[0][0]).toBe(
      `${PRODUCTION_ORIGIN}/api/me/site/entry?path=a%20b%2Findex.html%3Fx&recursive=true`,
    );
  });
});

describe("failures", () => {
  it("the bridge's refusal comes back with the address's query taken out", async () => {
    bridge.service = (url) => Promise.reject(`url not allowed on the configured scope: ${url}`);
    await expect(fetchMessages("R1", { clientId: "client_abc", accessToken: "secret" })).rejects.toBe(
      `url not allowed on the configured scope: ${PRODUCTION_ORIGIN}/api/chat-rooms/R1/messages?[redacted]`,
    );
  });

  it("an abort stays an abort", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(fetchMessages("R1", { signal: controller.signal })).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("reading answers", () => {
  const stopsHalfway = () =>
    new Response(
      new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"messages": [{"role": "us'));
          controller.error(new TypeError("connection reset"));
        },
      }),
    );

  it.each([
    ["JSON", () => new Response('{"a":1}'), { a: 1 }],
    ["an HTML error page", () => new Response("<html><body>502 Bad Gateway</body></html>", { status: 502 }), null],
    ["an empty body", () => new Response(""), null],
    ["a body that stops halfway", stopsHalfway, null],
    ["a body beyond the cap", () => new Response(`"${"x".repeat(MAX_ANSWER_CHARS)}"`), null],
  ])("%s", async (_name, make, expected) => {
    expect(await readAnswerJson(make())).toEqual(expected);
  });

  it("reads a copy, so the answer stays readable", async () => {
    const response = new Response('{"a":1}');
    expect(await readAnswerText(response)).toBe('{"a":1}');
    expect(await response.json()).toEqual({ a: 1 });
  });
});

describe("redaction", () => {
  it.each([
    [
      "url not allowed: http://127.0.0.1:9/api/chat-rooms/R/messages?client_id=c&access_token=t",
      "url not allowed: http://127.0.0.1:9/api/chat-rooms/R/messages?[redacted]",
    ],
    ["GET /api/my-rooms?client_id=client_x failed", "GET /api/my-rooms?[redacted] failed"],
    ["(see https://h.test/a?x=1#frag)", "(see https://h.test/a?[redacted]#frag)"],
    ["Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"],
    ["what? a=b stays", "what? a=b stays"],
    ["the token tok-123456789 leaked", "the token [redacted] leaked"],
    ["key sk-live-abcdef in text", "key [redacted] in text"],
  ])("%j", async (text, expected) => {
    localStorage.setItem("ostrilon_settings", JSON.stringify({ apiKey: "sk-live-abcdef" }));
    const { redactText } = await import("./redact");
    expect(redactText(text)).toBe(expected);
  });
});
