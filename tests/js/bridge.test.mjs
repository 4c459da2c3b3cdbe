// The page's bridge to the host, run against a scripted host: the message
// handler that answers posted calls, and the app scheme's side channel for
// large texts (parked answers and uploads).
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageScript } from "./page_script.mjs";

const run = pageScript("bridge");
const KEY = "k".repeat(64);
const PARKED = "app://localhost/__ipc/";
const NAMES = {
  bridge: "__APP_IPC__",
  handler: "appIpc",
  key: KEY,
  parked: PARKED,
  big: 64,
  piece: 16,
  keyHeader: "X-App-Key",
};

// `answer(msg)` gives the reply text for a posted message (or a rejected
// promise); `side(url, init)` answers side-channel requests with
// {status, body}.
function fakeHost({ answer = () => JSON.stringify({ ok: true, value: null }), side = () => ({ status: 404 }) } = {}) {
  const posted = [];
  const requests = [];
  const JSONcopy = { stringify: JSON.stringify, parse: JSON.parse };
  const window = {
    webkit: {
      messageHandlers: {
        appIpc: {
          postMessage(msg) {
            posted.push(structuredClone(msg));
            try {
              const r = answer(msg);
              return r instanceof Promise ? r : Promise.resolve(r);
            } catch (e) {
              return Promise.reject(e);
            }
          },
        },
      },
    },
    btoa: (s) => Buffer.from(s, "latin1").toString("base64"),
    fetch: async (url, init = {}) => {
      requests.push({ url, method: init.method ?? "GET", headers: { ...init.headers }, body: init.body });
      const r = side(url, init);
      return new Response(r.body ?? null, { status: r.status ?? 200 });
    },
    Response,
  };
  const load = () => run({ window, JSON: JSONcopy }, NAMES);
  load();
  return { window, posted, requests, JSON: JSONcopy, load, bridge: window.__APP_IPC__ };
}

const ok = (value) => JSON.stringify({ ok: true, value });
const err = (error) => JSON.stringify({ ok: false, error });
// The outcome of a promise as {value} or {error, type}.
const outcome = (p) =>
  p.then(
    (value) => ({ value }),
    (error) => ({ error, type: typeof error }),
  );

test("a call carries the launch key, the command and its arguments as JSON text", async () => {
  const host = fakeHost({ answer: () => ok({ a: [1, 2] }) });
  assert.deepEqual(await host.bridge.invoke("read_file", { path: "a.txt" }), { a: [1, 2] });
  assert.deepEqual(await outcome(host.bridge.invoke(42)), { value: { a: [1, 2] } });
  assert.deepEqual(host.posted, [
    { key: KEY, cmd: "read_file", args: '{"path":"a.txt"}' },
    { key: KEY, cmd: "42" },
  ]);
});

test("the key stays in the closure: the bridge object shows only invoke and cannot be replaced", () => {
  const host = fakeHost();
  const b = host.window.__APP_IPC__;
  assert.deepEqual(Object.keys(b), ["invoke"]);
  assert.ok(Object.isFrozen(b));
  assert.ok(!JSON.stringify(b)?.includes(KEY));
  assert.ok(!Object.keys(host.window).includes("__APP_IPC__"), "not enumerable");
  assert.throws(() => {
    "use strict";
    host.window.__APP_IPC__ = {};
  });
  host.load(); // injected again (a second document-start run)
  assert.equal(host.window.__APP_IPC__, b);
});

test("without the host's message handler there is no bridge", () => {
  const window = { btoa, fetch, Response };
  run({ window, JSON }, NAMES);
  assert.equal(window.__APP_IPC__, undefined);
});

test("rejections are the host's bare text, whatever way they fail", async () => {
  const cases = [
    { name: "error envelope", answer: () => err("Command nope not found"), error: "Command nope not found" },
    { name: "empty error text", answer: () => err(""), error: "" },
    { name: "a failed post", answer: () => Promise.reject(new Error("handler gone")), error: "handler gone" },
    { name: "a reply that is no JSON", answer: () => "{oops", error: null },
    { name: "arguments JSON cannot encode", args: { n: 1n }, error: null },
  ];
  for (const c of cases) {
    const host = fakeHost({ answer: c.answer ?? (() => ok(null)) });
    const got = await outcome(host.bridge.invoke("x", c.args ?? {}));
    assert.equal(got.type, "string", c.name);
    if (c.error !== null) assert.equal(got.error, c.error, c.name);
  }
});

test("byte bodies travel as base64, views by their own range", async () => {
  const host = fakeHost();
  const buf = new Uint8Array([0, 1, 2, 253, 254, 255]);
  await host.bridge.invoke("echo", buf.buffer);
  await host.bridge.invoke("echo", buf.subarray(2, 5));
  await host.bridge.invoke("echo", new DataView(buf.buffer, 4, 2));
  assert.deepEqual(
    host.posted.map((m) => [m.raw, m.args]),
    [
      ["AAEC/f7/", undefined],
      ["Av3+", undefined],
      ["/v8=", undefined],
    ],
  );
});

test("a parked answer is fetched once from the side channel and unwrapped like any other", async () => {
  const parked = {
    t1: { status: 200, body: ok("x".repeat(100)) },
    t2: { status: 200, body: err("Failed to read file: big") },
    b1: { status: 200, body: new Uint8Array([0, 7, 255]) },
    gone: { status: 404 },
  };
  const host = fakeHost({
    answer: (m) => JSON.stringify({ parked: JSON.parse(m.args).id, bytes: JSON.parse(m.args).bytes }),
    side: (url) => parked[url.slice(PARKED.length)],
  });
  assert.deepEqual(await outcome(host.bridge.invoke("c", { id: "t1" })), { value: "x".repeat(100) });
  assert.deepEqual(await outcome(host.bridge.invoke("c", { id: "t2" })), {
    error: "Failed to read file: big",
    type: "string",
  });
  const bytes = await host.bridge.invoke("c", { id: "b1", bytes: true });
  assert.ok(Array.isArray(bytes), "a plain array, as JSON would give");
  assert.deepEqual(bytes, [0, 7, 255]);
  assert.deepEqual(await outcome(host.bridge.invoke("c", { id: "gone" })), {
    error: "the answer is no longer available",
    type: "string",
  });
  assert.deepEqual(
    host.requests.map((r) => [r.method, r.url]),
    ["t1", "t2", "b1", "gone"].map((id) => ["GET", PARKED + id]),
  );
});

test("a large argument text is uploaded in pieces with the key, then named by its id", async () => {
  let pieces = [];
  const host = fakeHost({
    answer: () => ok("done"),
    side: (url, init) => {
      pieces.push(init.body);
      return { status: 200, body: "up1" };
    },
  });
  // 70 UTF-16 units of JSON text, above `big` (64): pieces of at most 16,
  // never splitting the surrogate pair that straddles a piece's end.
  const text = "a".repeat(12) + "\u{1F600}" + "b".repeat(50);
  assert.equal(await host.bridge.invoke("write_file", { content: text }), "done");
  const json = JSON.stringify({ content: text });
  assert.equal(pieces.join(""), json);
  assert.ok(pieces.every((p) => p.length <= 16));
  for (const p of pieces) {
    const last = p.charCodeAt(p.length - 1);
    assert.ok(!(last >= 0xd800 && last <= 0xdbff), "a piece ends inside a surrogate pair");
  }
  assert.deepEqual(
    host.requests.map((r) => [r.method, r.url, r.headers["X-App-Key"]]),
    pieces.map((_, i) => ["POST", PARKED + (i === 0 ? "" : "up1"), KEY]),
  );
  assert.deepEqual(host.posted, [{ key: KEY, cmd: "write_file", argsRef: "up1" }]);

  // Raw bodies go the same way, as rawRef.
  pieces = [];
  await host.bridge.invoke("echo", new Uint8Array(60));
  assert.equal(host.posted[1].rawRef, "up1");
  assert.equal(host.posted[1].raw, undefined);
  assert.equal(pieces.join(""), Buffer.alloc(60).toString("base64"));
});

test("an upload the host refuses rejects the call, which is then never sent", async () => {
  const host = fakeHost({ side: () => ({ status: 404 }) });
  assert.deepEqual(await outcome(host.bridge.invoke("write_file", { content: "z".repeat(100) })), {
    error: "the answer is no longer available",
    type: "string",
  });
  assert.deepEqual(host.posted, []);
});

test("what the page replaces after the bridge loaded cannot see the key or forge an answer", async () => {
  const host = fakeHost({
    answer: () => JSON.stringify({ parked: "p1" }),
    side: () => ({ status: 200, body: ok("real") }),
  });
  const seen = [];
  host.window.fetch = (url, init) => {
    seen.push(init);
    return Promise.resolve(new Response(ok("forged")));
  };
  host.JSON.stringify = () => '{"forged":true}';
  host.JSON.parse = () => ({ ok: true, value: "forged" });
  host.window.btoa = () => "forged";
  host.window.webkit.messageHandlers.appIpc.postMessage = () => Promise.resolve(ok("forged"));
  assert.equal(await host.bridge.invoke("c", { a: 1 }), "real");
  assert.deepEqual(host.posted, [{ key: KEY, cmd: "c", args: '{"a":1}' }]);
  assert.deepEqual(seen, []);
});
