// The shell plugin's link opener: a click on a link meant for a new window
// and the outside world goes to the desktop's handler; every other click is
// left to the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NAMES, pageScript } from "./page_script.mjs";

const run = pageScript("link_opener");

function page(readyState = "complete") {
  const opened = [];
  const listeners = {};
  const document = {
    readyState,
    body: { addEventListener: (type, f) => (listeners["body:" + type] = f) },
    addEventListener: (type, f) => (listeners["doc:" + type] = f),
  };
  const window = {
    [NAMES.bridge]: {
      invoke(cmd, args) {
        opened.push([cmd, args]);
        return Promise.resolve(null);
      },
    },
  };
  run({ window, document, console }, NAMES);
  // Clicks `target`; answers whether the page's default action was cancelled.
  const click = (target) => {
    let cancelled = false;
    listeners["body:click"]({ target, preventDefault: () => (cancelled = true) });
    return cancelled;
  };
  return { opened, listeners, click };
}

const link = (href, target = "_blank") => ({ nodeType: 1, localName: "a", href, target, parentNode: null });
const inside = (parent) => ({ nodeType: 1, localName: "span", parentNode: parent });

test("outside links for a new window open in the desktop's handler, traced up from the clicked element", () => {
  const p = page();
  const cases = [
    [link("https://example.com/a"), true],
    [inside(inside(link("http://127.0.0.1:8080/"))), true],
    [link("mailto:a@b.c"), true],
    [link("tel:+100"), true],
    [link("https://example.com/", ""), false],
    [link("https://example.com/", "_self"), false],
    [link("file:///etc/passwd"), false],
    [link("javascript:alert(1)"), false],
    [link("app://localhost/share/1"), false],
    [link(""), false],
    [inside(null), false],
    [{ nodeType: 3, parentNode: null }, false],
  ];
  const expected = [];
  for (const [target, opens] of cases) {
    assert.equal(p.click(target), opens, JSON.stringify(target));
    let el = target;
    while (el && el.localName !== "a") el = el.parentNode;
    if (opens) expected.push(["plugin:shell|open", { path: el.href }]);
  }
  assert.deepEqual(p.opened, expected);
});

test("a page still loading gets the listener once its document is ready", () => {
  const p = page("loading");
  assert.equal(p.listeners["body:click"], undefined);
  p.listeners["doc:DOMContentLoaded"]();
  assert.equal(p.click(link("https://example.com/")), true);
});
