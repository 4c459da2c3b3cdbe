import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createChatService, DEFAULT_SERVICE_TIMEOUTS, REQUEST_TIMED_OUT } from "./service";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

interface Sent {
  url: string;
  init: RequestInit;
}

function service(answer: (url: string, init: RequestInit) => Promise<Response> = async () => Response.json({})) {
  const sent: Sent[] = [];
  const record = (url: string, init: RequestInit = {}) => {
    sent.push({ url, init });
    return answer(url, init);
  };
  const client = createChatService({
    apiFetch: record,
    plainFetch: record,
    apiBase: "http://127.0.0.1:9",
    token: () => "tok",
    clock: {
      now: () => 1234,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
  });
  return { client, sent };
}

const never = () => new Promise<Response>(() => {});

describe("the chat service client", () => {
  it("encodes every id as one path segment, whatever it holds", async () => {
    const { client, sent } = service();
    await client.members.kick("room1", "a/b?c#d", "owner 1");
    await client.jobs.status("job/../x");
    await client.messages.page("room1", { clientId: "c&d", after: "2026-01-01T00:00:00+01:00" });
    expect(sent.map((s) => s.url)).toEqual([
      "/api/chat-rooms/room1/members/a%2Fb%3Fc%23d?requester_client_id=owner%201",
      "/api/jobs/job%2F..%2Fx?_t=1234",
      "/api/chat-rooms/room1/messages?client_id=c%26d&after=2026-01-01T00%3A00%3A00%2B01%3A00",
    ]);
    expect(sent[0].init.method).toBe("DELETE");
  });

  it("never sends a reserved nickname: left out of a join, refused as a room nickname", async () => {
    const { client, sent } = service();
    await client.rooms.join("room1", { clientId: "c", nickname: " system " });
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ client_id: "c" });
    await expect(client.rooms.nickname("room1", "c", "System")).rejects.toThrow(/reserved/);
    expect(sent).toHaveLength(1);
  });

  it("answers a room id that cannot be one as gone, without a request", async () => {
    const { client, sent } = service();
    const answer = await client.members.kick("../auth", "m", "o");
    expect(answer.status).toBe(404);
    expect(sent).toHaveLength(0);
  });

  it("sends the session calls with the web view's cookies, the bearer token and the service address", async () => {
    const { client, sent } = service();
    await client.session.me("client_1");
    expect(sent[0].url).toBe("http://127.0.0.1:9/auth/me?client_id=client_1");
    expect(sent[0].init.credentials).toBe("include");
    expect(sent[0].init.headers).toMatchObject({ Authorization: "Bearer tok", "X-Client-ID": "client_1" });
  });

  it("reads JSON, text and empty bodies, and tells a text body from JSON", async () => {
    const bodies = ['{"a":1}', "<html>502</html>", "", '"said"'];
    const { client } = service(async () => new Response(bodies.shift(), { status: 200 }));
    const answers = [];
    for (let i = 0; i < 4; i++) answers.push(await client.tokens.balance());
    expect(answers.map((a) => [a.body, a.isJson])).toEqual([
      [{ a: 1 }, true],
      ["<html>502</html>", false],
      [undefined, true],
      ["said", true],
    ]);
  });

  it.each([
    ["a request that never answers", never],
    [
      "an answer whose body never ends",
      async () => new Response(new ReadableStream({ start: (c) => c.enqueue(new TextEncoder().encode("{")) })),
    ],
  ])("ends %s at its time limit", async (_name, answer) => {
    const { client } = service(answer);
    const status = client.jobs.status("job1");
    const outcome = status.then(
      () => "answered",
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(DEFAULT_SERVICE_TIMEOUTS.jobStatus - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(REQUEST_TIMED_OUT);
  });

  it("aborts every request still on its way", async () => {
    const { client } = service(never);
    const pending = [client.jobs.submit({} as never), client.rooms.mine("c")].map((p) =>
      p.then(
        () => "answered",
        (error: DOMException) => error.name,
      ),
    );
    client.abortAll();
    expect(await Promise.all(pending)).toEqual(["AbortError", "AbortError"]);
  });
});
