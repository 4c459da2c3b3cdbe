// The page's alert, confirm and prompt as the dialog plugin replaces them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NAMES, pageScript } from "./page_script.mjs";

const run = pageScript("dialogs");

function page({ answer = () => Promise.resolve(null), confirmWith = () => true, promptWith = () => null } = {}) {
  const calls = [];
  const confirms = [];
  const prompts = [];
  const window = {
    [NAMES.bridge]: {
      invoke(cmd, args) {
        calls.push([cmd, args]);
        return answer(cmd, args);
      },
    },
    alert() {
      throw new Error("WebKit's own alert must not be used");
    },
    confirm(text) {
      confirms.push(text);
      return confirmWith();
    },
    prompt(text, value) {
      prompts.push([text, value]);
      return promptWith(text, value);
    },
  };
  run({ window }, NAMES);
  return { window, calls, confirms, prompts };
}

test("alert sends its text to the host and returns at once, before the dialog is answered", () => {
  const p = page({ answer: () => new Promise(() => {}) }); // the dialog stays open
  assert.equal(p.window.alert("Saved"), undefined);
  p.window.alert(42);
  p.window.alert();
  assert.deepEqual(p.calls, [
    ["plugin:dialog|message", { message: "Saved" }],
    ["plugin:dialog|message", { message: "42" }],
    ["plugin:dialog|message", { message: "" }],
  ]);
});

test("an alert the host refuses (not granted) fails quietly", async () => {
  const p = page({ answer: () => Promise.reject("Command plugin:dialog|message not allowed by ACL") });
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on("unhandledRejection", onUnhandled);
  p.window.alert("x");
  await new Promise((r) => setTimeout(r, 10));
  process.off("unhandledRejection", onUnhandled);
  assert.deepEqual(unhandled, []);
});

test("confirm answers before its caller goes on, as a boolean, on WebKit's own dialog", () => {
  for (const [native, expected] of [
    [true, true],
    [false, false],
    [undefined, false],
    ["yes", false],
  ]) {
    const p = page({ confirmWith: () => native });
    assert.equal(p.window.confirm("Delete this room?"), expected);
    assert.deepEqual(p.confirms, ["Delete this room?"]);
    assert.deepEqual(p.calls, []);
  }
  const p = page();
  p.window.confirm(7);
  p.window.confirm();
  assert.deepEqual(p.confirms, ["7", ""]);
});

test("prompt answers before its caller goes on, with the entry's text or null, on WebKit's own dialog", () => {
  for (const [native, expected] of [
    ["https://example.test/chat/share/ab12", "https://example.test/chat/share/ab12"],
    ["", ""],
    [null, null],
    [undefined, null],
    [42, null],
  ]) {
    const p = page({ promptWith: () => native });
    assert.equal(p.window.prompt("Copy this share link:", "https://example.test/chat/share/ab12"), expected);
    assert.deepEqual(p.prompts, [["Copy this share link:", "https://example.test/chat/share/ab12"]]);
    assert.deepEqual(p.calls, []);
  }
  // Message and default value as text, the way the page's own prompt takes them.
  const p = page();
  p.window.prompt();
  p.window.prompt(7);
  p.window.prompt("x", undefined);
  p.window.prompt("x", null);
  p.window.prompt("x", 0);
  assert.deepEqual(p.prompts, [
    ["", ""],
    ["7", ""],
    ["x", ""],
    ["x", "null"],
    ["x", "0"],
  ]);
});
