import { describe, expect, it } from "vitest";
import { BODY_LIMIT, HTTP_ERRORS, makeHttpRequest } from "./httpRequest";
import { redirectChain, scriptedBridge, type ScriptedAnswer } from "./testing/scriptedBridge";
import type { BridgeInit } from "./httpRequest";

const ORIGIN = "http://127.0.0.1:8080";

function transport(script: (url: string, init: BridgeInit) => ScriptedAnswer | Error | undefined) {
  const bridge = scriptedBridge(script);
  return { bridge, request: makeHttpRequest(bridge.load) };
}

describe("redirects", () => {
  it("answers a redirect as it is unless asked to follow", async () => {
    const { bridge, request } = transport(redirectChain(ORIGIN, 1));
    const answer = await request({ url: `${ORIGIN}/start` });
    expect(answer).toMatchObject({ status: 302, body: "moved", headers: { location: `${ORIGIN}/end` } });
    expect(bridge.calls).toHaveLength(1);
  });

  it("follows five redirects and refuses the sixth", async () => {
    const five = transport(redirectChain(ORIGIN, 5));
    const answer = await five.request({ url: `${ORIGIN}/start`, followRedirects: true });
    expect(answer).toMatchObject({ status: 200, body: "arrived" });
    expect(five.bridge.calls).toHaveLength(6);

    const six = transport(redirectChain(ORIGIN, 6));
    await expect(six.request({ url: `${ORIGIN}/start`, followRedirects: true })).rejects.toThrow(
      HTTP_ERRORS.tooManyRedirects,
    );
    expect(six.bridge.calls).toHaveLength(6);
  });

  it("keeps the method whatever the status, and asks the bridge never to redirect itself", async () => {
    const { bridge, request } = transport(redirectChain(ORIGIN, 2, 303));
    await request({ url: `${ORIGIN}/start`, method: "HEAD", followRedirects: true });
    expect(bridge.calls.map((c) => c.init.method)).toEqual(["HEAD", "HEAD", "HEAD"]);
    for (const { init } of bridge.calls) {
      expect(init).toMatchObject({ credentials: "omit", maxRedirections: 0 });
      expect(init.signal).toBeInstanceOf(AbortSignal);
    }
  });

  it("a relative location resolves against the current URL; a redirect status without one is the answer", async () => {
    const { bridge, request } = transport((url) => {
      if (url.endsWith("/a/b")) return { status: 301, headers: { location: "../c?x=1" } };
      if (url.endsWith("/c?x=1")) return { status: 307, chunks: ["no location"] };
      return undefined;
    });
    const answer = await request({ url: `${ORIGIN}/a/b`, followRedirects: true });
    expect(bridge.calls.map((c) => c.url)).toEqual([`${ORIGIN}/a/b`, `${ORIGIN}/c?x=1`]);
    expect(answer).toMatchObject({ status: 307, body: "no location" });
  });

  it("drops the request headers for good once the origin changes", async () => {
    const other = "http://localhost:9090";
    const { bridge, request } = transport((url) => {
      const path = new URL(url).pathname;
      if (url.startsWith(ORIGIN) && path === "/one") return { status: 302, headers: { location: "/two" } };
      if (url.startsWith(ORIGIN) && path === "/two") return { status: 302, headers: { location: `${other}/three` } };
      if (path === "/three") return { status: 302, headers: { location: `${ORIGIN}/four` } };
      return { chunks: ["done"] };
    });
    await request({ url: `${ORIGIN}/one`, headers: { authorization: "Bearer t", "x-a": "1" }, followRedirects: true });
    expect(bridge.calls.map((c) => [c.url, Object.fromEntries(c.init.headers)])).toEqual([
      [`${ORIGIN}/one`, { authorization: "Bearer t", "x-a": "1" }],
      [`${ORIGIN}/two`, { authorization: "Bearer t", "x-a": "1" }],
      [`${other}/three`, {}],
      // Back on the first origin, the headers stay gone.
      [`${ORIGIN}/four`, {}],
    ]);
  });

  it.each([
    ["http://example.com:80/x", HTTP_ERRORS.downgrade],
    ["ftp://example.com/x", HTTP_ERRORS.badUrl],
    ["https://user:pw@example.com/x", HTTP_ERRORS.badUrl],
  ])("refuses a redirect from https to %s", async (location, message) => {
    const { bridge, request } = transport((url) =>
      url === "https://example.com/start" ? { status: 302, headers: { location } } : { chunks: ["reached"] },
    );
    await expect(request({ url: "https://example.com/start", followRedirects: true })).rejects.toThrow(message);
    expect(bridge.calls).toHaveLength(1);
  });

  it("checks the first URL before anything is sent", async () => {
    const { bridge, request } = transport(() => ({ chunks: ["x"] }));
    await expect(request({ url: "http://u@127.0.0.1/" })).rejects.toThrow(HTTP_ERRORS.badUrl);
    await expect(request({ url: "file:///etc/passwd" })).rejects.toThrow(HTTP_ERRORS.badUrl);
    expect(bridge.calls).toHaveLength(0);
  });
});

describe("body", () => {
  const sized = (bytes: number, pieces = 4): Uint8Array[] => {
    const size = Math.ceil(bytes / pieces);
    const out: Uint8Array[] = [];
    for (let left = bytes; left > 0; left -= size) out.push(new Uint8Array(Math.min(size, left)).fill(0x61));
    return out;
  };

  it("accepts exactly 1 MiB and fails one byte more, cancelling the stream", async () => {
    const exact = transport(() => ({ chunks: sized(BODY_LIMIT) }));
    expect((await exact.request({ url: `${ORIGIN}/` })).body).toHaveLength(BODY_LIMIT);

    // The overflowing piece is the second of many: reading stops there.
    const over = transport(() => ({ chunks: [...sized(BODY_LIMIT, 1), new Uint8Array(1), ...sized(1000, 10)] }));
    await expect(over.request({ url: `${ORIGIN}/` })).rejects.toThrow(HTTP_ERRORS.tooLarge);
    expect(over.bridge.bodies[0]).toMatchObject({ pulled: 2, cancelled: true });
  });

  it("decodes UTF-8 split across pieces, and marks bytes that are not UTF-8", async () => {
    const bytes = new TextEncoder().encode("é日😀");
    const split = transport(() => ({ chunks: [bytes.slice(0, 1), bytes.slice(1, 4), bytes.slice(4)] }));
    const clean = await split.request({ url: `${ORIGIN}/` });
    expect(clean.body).toBe("é日😀");
    expect(clean.lossy).toBeUndefined();

    const binary = transport(() => ({ chunks: [new Uint8Array([0x41, 0xff, 0x42])] }));
    expect(await binary.request({ url: `${ORIGIN}/` })).toMatchObject({ body: "A\uFFFDB", lossy: true });
    // A sequence cut off at the very end is not UTF-8 either.
    const truncated = transport(() => ({ chunks: [bytes.slice(0, 1)] }));
    expect(await truncated.request({ url: `${ORIGIN}/` })).toMatchObject({ body: "\uFFFD", lossy: true });
  });

  it("HEAD leaves the body unread; headers come lower-cased", async () => {
    const { bridge, request } = transport(() => ({
      headers: { "Content-Type": "text/html", "X-Thing": "a" },
      chunks: ["never read"],
    }));
    const answer = await request({ url: `${ORIGIN}/`, method: "HEAD" });
    expect(answer).toEqual({
      status: 200,
      statusText: "OK",
      headers: { "content-type": "text/html", "x-thing": "a" },
      body: "",
    });
    expect(bridge.bodies[0].pulled).toBe(0);
  });
});

describe("time", () => {
  it("one deadline covers every hop", async () => {
    const { bridge, request } = transport((url) => {
      const path = new URL(url).pathname;
      const n = Number(path.slice(1));
      return { delayMs: 60, status: 302, headers: { location: `/${n + 1}` } };
    });
    const started = Date.now();
    await expect(request({ url: `${ORIGIN}/0`, followRedirects: true, timeoutMs: 150 })).rejects.toThrow(
      HTTP_ERRORS.timedOut,
    );
    expect(Date.now() - started).toBeLessThan(1000);
    expect(bridge.calls.length).toBeLessThanOrEqual(3);
    // Each hop is told the time left, never more.
    const given = bridge.calls.map((c) => c.init.connectTimeout);
    expect(given[0]).toBeLessThanOrEqual(150);
    expect(given[1]).toBeLessThan(given[0]);
  });

  it("a body that stalls is cut off at the deadline", async () => {
    const { bridge, request } = transport(() => ({ chunks: ["part"], hangBody: true }));
    await expect(request({ url: `${ORIGIN}/`, timeoutMs: 80 })).rejects.toThrow(HTTP_ERRORS.timedOut);
    expect(bridge.calls[0].init.signal.aborted).toBe(true);
  });

  it("the caller's signal cancels the exchange with its reason", async () => {
    const { bridge, request } = transport(() => ({ chunks: ["part"], hangBody: true }));
    const controller = new AbortController();
    const pending = request({ url: `${ORIGIN}/`, signal: controller.signal });
    setTimeout(() => controller.abort(new Error("stopped")), 20);
    await expect(pending).rejects.toThrow("stopped");
    expect(bridge.calls[0].init.signal.aborted).toBe(true);
  });
});

it("passes the bridge's own refusal on unchanged", async () => {
  const { request } = transport(() => new Error("url not allowed on the configured scope: http://10.0.0.1:81/"));
  await expect(request({ url: "http://10.0.0.1:81/" })).rejects.toThrow(
    "url not allowed on the configured scope: http://10.0.0.1:81/",
  );
});
