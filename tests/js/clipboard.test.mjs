// navigator.clipboard.writeText as the clipboard plugin's script replaces it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NAMES, pageScript } from "./page_script.mjs";

const run = pageScript("clipboard");

class FakeDOMException extends Error {
  constructor(message, name) {
    super(message);
    this.name = name;
  }
}

function page(answer = () => Promise.resolve(null), { bridge = true } = {}) {
  const calls = [];
  const clipboard = {
    writeText() {
      return Promise.reject(new Error("WebKit's own writeText must not be used"));
    },
  };
  const window = { navigator: { clipboard }, DOMException: FakeDOMException };
  if (bridge) {
    window[NAMES.bridge] = {
      invoke(cmd, args) {
        calls.push([cmd, args]);
        return answer(cmd, args);
      },
    };
  }
  run({ window }, NAMES);
  return { clipboard, calls };
}

test("writeText hands the text to the host and settles with nothing once it is on the clipboard", async () => {
  const p = page();
  assert.equal(await p.clipboard.writeText("https://example.test/chat/share/ab12"), undefined);
  await p.clipboard.writeText(42);
  await p.clipboard.writeText("");
  assert.deepEqual(p.calls, [
    ["plugin:clipboard|write_text", { text: "https://example.test/chat/share/ab12" }],
    ["plugin:clipboard|write_text", { text: "42" }],
    ["plugin:clipboard|write_text", { text: "" }],
  ]);
});

test("a refusal rejects as WebKit's does, a NotAllowedError carrying the host's text", async () => {
  const p = page(() => Promise.reject("Command plugin:clipboard|write_text not allowed by ACL"));
  await assert.rejects(p.clipboard.writeText("x"), (e) => {
    assert.ok(e instanceof FakeDOMException);
    assert.equal(e.name, "NotAllowedError");
    assert.equal(e.message, "Command plugin:clipboard|write_text not allowed by ACL");
    return true;
  });
});

test("writeText without its text is a TypeError and asks the host nothing", async () => {
  const p = page();
  await assert.rejects(p.clipboard.writeText(), TypeError);
  assert.deepEqual(p.calls, []);
});

test("without the bridge (not the app's own top frame) WebKit's writeText stays", async () => {
  const p = page(undefined, { bridge: false });
  await assert.rejects(p.clipboard.writeText("x"), /WebKit's own writeText/);
});
