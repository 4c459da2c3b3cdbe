import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../foundation/testing/fakeBridge";
import { BACKEND_TYPES } from "./backendTypes";
import {
  clearByomRoom,
  ERROR_BODY_LIMIT,
  probeModelServer,
  REQUEST_TIMEOUT_MS,
  sendByomMessage,
  sendByomSystemMessage,
  type ByomConfig,
} from "./client";
import { ByomHistory, byomHistory } from "./history";
import { CLIENT_ID_KEY, TOKEN_BASE_KEY, TOKEN_KEY, SETTINGS_KEY } from "../../foundation/storageKeys";

const OLLAMA: ByomConfig = { backendType: "ollama", backendUrl: "http://localhost:11434", apiKey: "", model: "" };
const OPENAI: ByomConfig = {
  backendType: "openai",
  backendUrl: "http://127.0.0.1:8000",
  apiKey: "sk-test",
  model: "gpt-4o",
};

type Route = (url: string, init: RequestInit) => Response | Promise<Response>;
const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
const ollamaReply = (content: string) => json({ message: { role: "assistant", content } });
const openaiReply = (content: string) => json({ choices: [{ message: { role: "assistant", content } }] });

let bridge: FakeBridge;
let history: ByomHistory;

function serve(route: Route) {
  bridge.service = route;
}
const requests = () =>
  bridge.fetches.map((f) => ({
    url: f.url,
    method: f.init.method,
    headers: Object.fromEntries(f.headers.entries()),
    body: typeof f.init.body === "string" ? JSON.parse(f.init.body) : undefined,
  }));

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  history = new ByomHistory();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("BACKEND_TYPES", () => {
  it("lists the backends in the settings panel's order, the unfinished ones marked", () => {
    expect(BACKEND_TYPES.map((row) => [row.id, row.requiresApiKey, row.stub])).toEqual([
      ["ostrilon", false, false],
      ["ollama", false, false],
      ["openai", true, false],
      ["gemini", true, true],
      ["llamacpp", false, true],
    ]);
    expect(BACKEND_TYPES[1].defaultUrl).toBe("http://localhost:11434");
    expect(BACKEND_TYPES[4].defaultUrl).toBe("http://localhost:8080");
  });
});

describe("sendByomMessage", () => {
  it("posts an Ollama chat with the default model, the system message first and no streaming", async () => {
    serve(() => ollamaReply("hi there"));
    const reply = await sendByomMessage(OLLAMA, "r1", "SYS", "hello", history);
    expect(reply).toEqual({ content: "hi there", error: null });
    expect(requests()).toEqual([
      {
        url: "http://localhost:11434/api/chat",
        method: "POST",
        headers: { "content-type": "application/json" },
        body: {
          model: "llama3.1",
          messages: [
            { role: "system", content: "SYS" },
            { role: "user", content: "hello" },
          ],
          stream: false,
        },
      },
    ]);
    expect(history.getMessages("r1")).toEqual([
      { role: "user", content: "hello" },
      { role: "assistant", content: "hi there" },
    ]);
  });

  it("sends the earlier exchange of the room before the new message, and no system message for an empty prompt", async () => {
    serve(() => ollamaReply("one"));
    await sendByomMessage(OLLAMA, "r1", "", "first", history);
    serve(() => ollamaReply("two"));
    await sendByomMessage(OLLAMA, "r1", "", "second", history);
    expect(requests()[1].body.messages).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "one" },
      { role: "user", content: "second" },
    ]);
  });

  it.each([
    ["with a key", OPENAI, { authorization: "Bearer sk-test", "content-type": "application/json" }, "gpt-4o"],
    ["without a key or model", { ...OPENAI, apiKey: "", model: "" }, { "content-type": "application/json" }, "gpt-4"],
  ])("posts an OpenAI-compatible chat %s", async (_, config, headers, model) => {
    serve(() => openaiReply("ok"));
    expect(await sendByomMessage(config, "r", "SYS", "q", history)).toEqual({ content: "ok", error: null });
    const [request] = requests();
    expect(request.url).toBe("http://127.0.0.1:8000/v1/chat/completions");
    expect(request.headers).toEqual(headers);
    expect(request.body).toEqual({
      model,
      messages: [
        { role: "system", content: "SYS" },
        { role: "user", content: "q" },
      ],
    });
  });

  it("never sends the service's headers, even to a model server on the service's own origin", async () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ apiEnvironment: "custom", customApiUrl: "http://localhost:11434" }),
    );
    localStorage.setItem(TOKEN_KEY, "service-token");
    localStorage.setItem(TOKEN_BASE_KEY, "http://localhost:11434");
    localStorage.setItem(CLIENT_ID_KEY, "client-1");
    serve(() => ollamaReply("x"));
    await sendByomMessage(OLLAMA, "r", "", "q", history);
    expect(requests()[0].headers).toEqual({ "content-type": "application/json" });
  });

  it("drops trailing solidi of the base URL", async () => {
    serve(() => ollamaReply("x"));
    await sendByomMessage({ ...OLLAMA, backendUrl: "http://localhost:11434//" }, "r", "", "q", history);
    expect(requests()[0].url).toBe("http://localhost:11434/api/chat");
  });

  it.each([
    ["a missing message", json({}), ""],
    ["a content that is no text", json({ message: { content: 42 } }), ""],
    ["a null body", json(null), ""],
  ])("answers an empty reply for %s", async (_, response, content) => {
    serve(() => response);
    expect(await sendByomMessage(OLLAMA, "r", "", "q", history)).toEqual({ content, error: null });
    expect(history.getMessages("r")).toEqual([
      { role: "user", content: "q" },
      { role: "assistant", content: "" },
    ]);
  });

  it.each<[string, ByomConfig, Route, string]>([
    ["an Ollama error status", OLLAMA, () => new Response("boom", { status: 500 }), "Ollama error 500: boom"],
    ["an OpenAI error status", OPENAI, () => new Response("no key", { status: 401 }), "OpenAI error 401: no key"],
    [
      "an unreachable server",
      OLLAMA,
      () => Promise.reject(new TypeError("Could not connect to server")),
      "Ollama connection error: Could not connect to server",
    ],
    [
      "a bare text rejection",
      OPENAI,
      () => Promise.reject("refused by scope"),
      "OpenAI connection error: refused by scope",
    ],
    [
      "a rejection with an error field only",
      OLLAMA,
      () => Promise.reject({ message: "  ", error: "socket closed" }),
      "Ollama connection error: socket closed",
    ],
    [
      "a rejection without any text",
      OLLAMA,
      () => Promise.reject({}),
      "Ollama connection error: Connection failed. Please try again.",
    ],
  ])("reports %s and leaves the history as it was", async (_, config, route, error) => {
    history.addMessage("r", "user", "before");
    serve(route);
    expect(await sendByomMessage(config, "r", "SYS", "q", history)).toEqual({ content: "", error });
    expect(history.getMessages("r")).toEqual([{ role: "user", content: "before" }]);
  });

  it("reports a successful answer whose body is no JSON as a connection error", async () => {
    serve(() => new Response("<html>proxy</html>", { status: 200 }));
    const reply = await sendByomMessage(OLLAMA, "r", "", "q", history);
    expect(reply.error).toMatch(/^Ollama connection error: ./);
    expect(history.getMessages("r")).toEqual([]);
  });

  it("shows only the start of a large error body", async () => {
    const page = "x".repeat(ERROR_BODY_LIMIT - 1) + "\u{1F600}" + "y".repeat(100_000);
    serve(() => new Response(page, { status: 502 }));
    const { error } = await sendByomMessage(OLLAMA, "r", "", "q", history);
    expect(error).toBe(`Ollama error 502: ${"x".repeat(ERROR_BODY_LIMIT - 1)}\u2026`);
  });

  it("gives up on a server that never answers and says so as a connection error", async () => {
    vi.useFakeTimers();
    let aborted = false;
    serve((_, init) => {
      init.signal?.addEventListener("abort", () => (aborted = true));
      return new Promise<Response>(() => {}); // neither answers nor honours the signal
    });
    const pending = sendByomMessage(OLLAMA, "r", "", "q", history);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual({ content: "", error: "Ollama connection error: No answer within 300 seconds" });
    expect(aborted).toBe(true);
  });

  it("never logs the API key", async () => {
    const spies = (["log", "info", "warn", "error", "debug"] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation(() => {}),
    );
    serve(() => Promise.reject(new TypeError("down")));
    await sendByomMessage(OPENAI, "r", "", "q", history);
    const logged = JSON.stringify(spies.flatMap((spy) => spy.mock.calls));
    expect(logged).toContain("down");
    expect(logged).not.toContain("sk-test");
  });

  it.each([
    ["gemini", "Gemini backend is not yet implemented. Configure Ollama or OpenAI-compatible instead."],
    ["llamacpp", "llama.cpp backend is not yet implemented. Configure Ollama or OpenAI-compatible instead."],
    ["foo", "Unknown backend type: foo"],
  ])("answers %s without a request, still noting the room's prompt", async (backendType, error) => {
    expect(await sendByomMessage({ ...OLLAMA, backendType }, "r", "SYS", "q", history)).toEqual({ content: "", error });
    expect(bridge.fetches).toEqual([]);
    expect(history.getRequestMessages("r")).toEqual([{ role: "system", content: "SYS" }]);
  });
});

describe("sendByomSystemMessage", () => {
  it("sends the room's history with the output and the queued texts, and keeps them after a failure", async () => {
    serve(() => ollamaReply("Listing. (exec: `ls`)"));
    await sendByomMessage(OLLAMA, "r", "SYS", "list files", history);

    serve(() => new Response("down", { status: 503 }));
    const failed = await sendByomSystemMessage(
      { ...OLLAMA, systemPrompt: "SYS2" },
      "r",
      "[exit code: 0]\na.txt",
      ["also b"],
      history,
    );
    expect(failed).toEqual({ content: "", error: "Ollama error 503: down" });

    serve(() => ollamaReply("Done."));
    const reply = await sendByomSystemMessage(
      { ...OLLAMA, systemPrompt: "SYS3" },
      "r",
      "[exit code: 0]\nb.txt",
      [],
      history,
    );
    expect(reply).toEqual({ content: "Done.", error: null });
    expect(requests()[2].body.messages).toEqual([
      { role: "system", content: "SYS3" },
      { role: "user", content: "list files" },
      { role: "assistant", content: "Listing. (exec: `ls`)" },
      { role: "user", content: "[exit code: 0]\na.txt" },
      { role: "user", content: "also b" },
      { role: "user", content: "[exit code: 0]\nb.txt" },
    ]);
    expect(history.getMessages("r").at(-1)).toEqual({ role: "assistant", content: "Done." });
  });

  it("keeps the room's prompt when the follow-up brings none", async () => {
    history.setSystemPrompt("r", "KEPT");
    serve(() => openaiReply("fine"));
    await sendByomSystemMessage(OPENAI, "r", "out", undefined, history);
    expect(requests()[0].body.messages[0]).toEqual({ role: "system", content: "KEPT" });
    expect(requests()[0].headers.authorization).toBe("Bearer sk-test");
  });

  it.each([
    ["gemini", "gemini backend is not yet implemented."],
    ["llamacpp", "llamacpp backend is not yet implemented."],
    ["foo", "Unknown backend type: foo"],
  ])("answers the short text for %s", async (backendType, error) => {
    expect(await sendByomSystemMessage({ ...OLLAMA, backendType }, "r", "out", ["q"], history)).toEqual({
      content: "",
      error,
    });
    expect(bridge.fetches).toEqual([]);
    expect(history.getMessages("r")).toEqual([]);
  });
});

describe("clearByomRoom", () => {
  it("forgets one room's history and prompt in the page-wide history", async () => {
    serve(() => ollamaReply("a"));
    await sendByomMessage(OLLAMA, "gone", "SYS", "q");
    await sendByomMessage(OLLAMA, "kept", "SYS", "q");
    clearByomRoom("gone");
    expect(byomHistory.getRequestMessages("gone")).toEqual([]);
    expect(byomHistory.getMessages("kept")).toHaveLength(2);
    byomHistory.clearAll();
    expect(byomHistory.getRequestMessages("kept")).toEqual([]);
  });
});

describe("probeModelServer", () => {
  it("ends within 15 s against a server that accepts and never answers", async () => {
    vi.useFakeTimers();
    serve(() => new Promise<Response>(() => {}));
    const probe = probeModelServer("http://127.0.0.1:9999/");
    let result: unknown = undefined;
    void probe.then((value) => (result = value));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(result).toEqual({ type: null, models: [] });
    vi.useRealTimers();
  });

  it.each<[string, Route, unknown, string[]]>([
    [
      "an Ollama server",
      (url) =>
        url.endsWith("/api/tags") ? json({ models: [{ name: "llama3.1:8b" }, { model: "qwen2" }] }) : json({}, 404),
      { type: "ollama", models: ["llama3.1:8b", "qwen2"] },
      ["/api/tags"],
    ],
    [
      "an OpenAI-compatible server",
      (url) =>
        url.endsWith("/v1/models")
          ? json({ data: [{ id: "gpt-4o" }, { id: "mini" }] })
          : new Response("no", { status: 404 }),
      { type: "openai", models: ["gpt-4o", "mini"] },
      ["/api/tags", "/v1/models"],
    ],
    [
      "a tags answer that is no JSON",
      (url) => (url.endsWith("/api/tags") ? new Response("<html>", { status: 200 }) : json({})),
      { type: "openai", models: [] },
      ["/api/tags", "/v1/models"],
    ],
    ["an Ollama server without models", () => json({}), { type: "ollama", models: [] }, ["/api/tags"]],
    [
      "nothing listening",
      () => Promise.reject(new TypeError("refused")),
      { type: null, models: [] },
      ["/api/tags", "/v1/models"],
    ],
  ])("recognises %s", async (_, route, result, paths) => {
    serve(route);
    expect(await probeModelServer("http://127.0.0.1:9999/")).toEqual(result);
    expect(requests().map((r) => [r.url, r.method, r.headers])).toEqual(
      paths.map((path) => [`http://127.0.0.1:9999${path}`, "GET", {}]),
    );
  });
});
