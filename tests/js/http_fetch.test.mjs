// The page-side fetch of the http module, run against a scripted host that
// speaks the five bridge commands.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NAMES, pageScript } from "./page_script.mjs";

const run = pageScript("http_fetch");

// A host that answers by URL. `routes[url]` is {status, statusText, headers,
// pieces: [Uint8Array...], readError?, hang?}.
function fakeHost(routes) {
  const calls = [];
  const requests = new Map();
  let nextRid = 1;
  const waiting = [];
  const host = {
    calls,
    // Lets a test release a parked fetch_send.
    release() {
      waiting.splice(0).forEach((w) => w());
    },
    invoke(cmd, args) {
      calls.push({ cmd, args: structuredClone(args) });
      switch (cmd) {
        case "plugin:http|fetch": {
          const url = args.clientConfig.url;
          if (!(url in routes)) return Promise.reject("url not allowed on the configured scope: " + url);
          const rid = nextRid++;
          requests.set(rid, { route: routes[url], url, next: 0 });
          return Promise.resolve(rid);
        }
        case "plugin:http|fetch_send": {
          const r = requests.get(args.rid);
          const head = {
            status: r.route.status ?? 200,
            statusText: r.route.statusText ?? "OK",
            url: r.url,
            headers: r.route.headers ?? [],
            rid: args.rid,
          };
          if (r.route.hang) return new Promise((resolve) => waiting.push(() => resolve(head)));
          return Promise.resolve(head);
        }
        case "plugin:http|fetch_read_body": {
          const r = requests.get(args.rid);
          const pieces = r.route.pieces ?? [];
          if (r.route.readError && r.next === pieces.length) return Promise.reject(r.route.readError);
          if (r.route.hangBody && r.next === pieces.length) return new Promise(() => {});
          if (r.next < pieces.length) return Promise.resolve({ data: Array.from(pieces[r.next++]), done: false });
          return Promise.resolve({ data: [], done: true });
        }
        case "plugin:http|fetch_cancel":
        case "plugin:http|fetch_cancel_body":
          return Promise.resolve(null);
        default:
          return Promise.reject("Command " + cmd + " not found");
      }
    },
  };
  return host;
}

function load(host) {
  const window = { [NAMES.api]: { core: { invoke: (c, a) => host.invoke(c, a) } } };
  run({ window }, NAMES);
  return window[NAMES.api].http.fetch;
}

const enc = (s) => new TextEncoder().encode(s);
const names = (host) => host.calls.map((c) => c.cmd.replace("plugin:http|", ""));
const tick = () => new Promise((r) => setTimeout(r, 0));

test("adds nothing when the global API object is absent", () => {
  const window = {};
  run({ window }, NAMES);
  assert.deepEqual(window, {});
});

test("answers a Response with status, headers, url and a body streamed on demand", async () => {
  const url = "http://127.0.0.1:8080/a";
  const host = fakeHost({
    [url]: { status: 201, statusText: "Created", headers: [["content-type", "text/plain"], ["x-a", "1"]], pieces: [enc("hel"), enc("lo")] },
  });
  const fetch = load(host);
  const res = await fetch(url);
  assert.ok(res instanceof Response);
  assert.equal(res.status, 201);
  assert.equal(res.statusText, "Created");
  assert.equal(res.ok, true);
  assert.equal(res.url, url);
  assert.equal(res.headers.get("x-a"), "1");
  await tick();
  assert.deepEqual(names(host), ["fetch", "fetch_send"], "no body read before the page reads");
  assert.equal(await res.text(), "hello");
  assert.deepEqual(names(host), ["fetch", "fetch_send", "fetch_read_body", "fetch_read_body", "fetch_read_body"]);
  const cfg = host.calls[0].args.clientConfig;
  assert.deepEqual(cfg, { method: "GET", url, headers: [], data: null });
});

test("sends every kind of body as bytes with its content type", async () => {
  const url = "http://localhost:11434/api";
  const form = new FormData();
  form.append("k", "v");
  const cases = [
    { body: "héllo", bytes: Array.from(enc("héllo")), type: "text/plain;charset=UTF-8" },
    { body: new Uint8Array([1, 2, 255]).buffer, bytes: [1, 2, 255], type: null },
    { body: new Uint16Array([0x0201]), bytes: [1, 2], type: null },
    { body: new Blob(["ab"], { type: "application/x-test" }), bytes: [97, 98], type: "application/x-test" },
    { body: new URLSearchParams({ a: "1 2" }), bytes: Array.from(enc("a=1+2")), type: "application/x-www-form-urlencoded;charset=UTF-8" },
    { body: "", bytes: null, type: "text/plain;charset=UTF-8" },
  ];
  for (const c of cases) {
    const host = fakeHost({ [url]: { status: 204 } });
    await load(host)(url, { method: "POST", body: c.body });
    const cfg = host.calls[0].args.clientConfig;
    assert.equal(cfg.method, "POST");
    assert.deepEqual(cfg.data, c.bytes, String(c.body));
    const type = cfg.headers.find(([k]) => k === "content-type");
    assert.equal(type ? type[1] : null, c.type, String(c.body));
  }
  const host = fakeHost({ [url]: { status: 204 } });
  await load(host)(url, { method: "POST", body: form });
  const cfg = host.calls[0].args.clientConfig;
  assert.match(cfg.headers.find(([k]) => k === "content-type")[1], /^multipart\/form-data; boundary=/);
  assert.match(new TextDecoder().decode(new Uint8Array(cfg.data)), /name="k"\r\n\r\nv\r\n/);
});

test("passes the caller's headers, a Request's parts and the bridge options", async () => {
  const url = "https://chat.example.org/api/jobs";
  const host = fakeHost({ [url]: { status: 204 } });
  const fetch = load(host);
  await fetch(url, {
    method: "put",
    headers: { Origin: "app://localhost", Authorization: "Bearer t" },
    connectTimeout: 1500,
    maxRedirections: 0,
  });
  await fetch(new Request(url, { method: "DELETE", headers: { "X-Client-Id": "c" } }));
  const [first, second] = host.calls.filter((c) => c.cmd === "plugin:http|fetch").map((c) => c.args.clientConfig);
  assert.equal(first.method, "PUT");
  assert.deepEqual(first.headers, [["authorization", "Bearer t"], ["origin", "app://localhost"]]);
  assert.equal(first.connectTimeout, 1500);
  assert.equal(first.maxRedirections, 0);
  assert.equal(second.method, "DELETE");
  assert.deepEqual(second.headers, [["x-client-id", "c"]]);
});

test("statuses without a body and HEAD answer a null body and read nothing", async () => {
  for (const [status, method] of [[101, "GET"], [103, "GET"], [204, "GET"], [205, "GET"], [304, "GET"], [200, "HEAD"]]) {
    const url = "http://127.0.0.1:1/x";
    const host = fakeHost({ [url]: { status, statusText: "S" } });
    const res = await load(host)(url, { method });
    assert.equal(res.status, status);
    assert.equal(res.body, null, `${status} ${method}`);
    assert.equal(res.ok, status >= 200 && status < 300);
    assert.deepEqual(names(host), ["fetch", "fetch_send"]);
  }
});

test("a refused URL rejects with the host's text", async () => {
  const fetch = load(fakeHost({}));
  await assert.rejects(fetch("http://192.168.1.5:8080/"), (e) => e === "url not allowed on the configured scope: http://192.168.1.5:8080/");
});

test("a body read the host fails errors the stream with its text", async () => {
  const url = "http://127.0.0.1:1/x";
  const fetch = load(fakeHost({ [url]: { pieces: [enc("a")], readError: "the response body exceeds the limit of 10 bytes" } }));
  const res = await fetch(url);
  await assert.rejects(res.text(), (e) => e === "the response body exceeds the limit of 10 bytes");
});

test("aborting cancels on the host and rejects with an AbortError", async (t) => {
  const url = "http://127.0.0.1:1/x";

  await t.test("before anything is sent", async () => {
    const host = fakeHost({ [url]: {} });
    const ctl = new AbortController();
    ctl.abort();
    await assert.rejects(load(host)(url, { signal: ctl.signal }), { name: "AbortError" });
    assert.deepEqual(names(host), []);
  });

  await t.test("while waiting for the head", async () => {
    const host = fakeHost({ [url]: { hang: true } });
    const ctl = new AbortController();
    const pending = load(host)(url, { signal: ctl.signal });
    await tick();
    ctl.abort();
    await assert.rejects(pending, { name: "AbortError" });
    assert.deepEqual(names(host), ["fetch", "fetch_send", "fetch_cancel"]);
    assert.equal(host.calls[2].args.rid, 1);
  });

  await t.test("while reading the body", async () => {
    const host = fakeHost({ [url]: { pieces: [enc("ab")], hangBody: true } });
    const ctl = new AbortController();
    const res = await load(host)(url, { signal: ctl.signal });
    const reader = res.body.getReader();
    assert.deepEqual(Array.from((await reader.read()).value), [97, 98]);
    const next = reader.read();
    await tick();
    ctl.abort();
    await assert.rejects(next, { name: "AbortError" });
    assert.equal(names(host).at(-1), "fetch_cancel_body");
    assert.equal(names(host).filter((n) => n === "fetch_cancel_body").length, 1);
  });

  await t.test("a page that cancels the stream cancels the body on the host", async () => {
    const host = fakeHost({ [url]: { pieces: [enc("ab")], hangBody: true } });
    const res = await load(host)(url);
    await res.body.cancel();
    assert.equal(names(host).at(-1), "fetch_cancel_body");
  });
});
