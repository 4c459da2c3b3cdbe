import { describe, expect, it } from "vitest";
import { MentionScanner } from "./mentionScanner";
import { withoutTrailingPunctuation } from "./workspaceLinks";

// The pattern the scanner stands in for: right on short texts, quadratic on long words.
const REFERENCE = /(?:~\/|\.\/|\.\.\/|\/)?[\w@.-]+(?:\/[\w@.-]+)+\/?|[\w@-]+(?:\.[\w-]+)+/g;

function scanned(text: string): string[] {
  const scanner = new MentionScanner(text);
  const out: string[] = [];
  for (let m = scanner.next(0); m; m = scanner.next(m.end)) out.push(`${m.start}:${text.slice(m.start, m.end)}`);
  return out;
}

function referenced(text: string): string[] {
  return [...text.matchAll(REFERENCE)].map((m) => `${m.index}:${m[0]}`);
}

describe("MentionScanner", () => {
  it.each([
    "see README.md, then ./src/main.ts and ../up/one.txt or ~/ostrilon-workspace/notes/a.txt.",
    "/etc/passwd /a /a/ //a//b/ ~/x ~/x/y ./a ../a .../a a/ /./ a..b a.b.c.d a@b.c @x/y -a.b_c",
    "https://example.com/a/b?q=1 and mailto:me@e.com and user@example.com",
    "v1.2.3-beta file.tar.gz a.b/c.d e/f.g. x.-y _._ .hidden a. .a",
    "é/ü naïve.txt 中文/路径 tab\there/x.y\nnew/line.md",
    "",
    "a",
  ])("finds what the pattern finds in %j", (text) => {
    expect(scanned(text)).toEqual(referenced(text));
  });

  it("agrees with the pattern on every short word over its alphabet", () => {
    const alphabet = ["a", ".", "/", "~", "@", "-", " "];
    const words = [""];
    for (let length = 1; length <= 5; length++) {
      for (const word of words.filter((w) => w.length === length - 1)) for (const c of alphabet) words.push(word + c);
    }
    const differing = words.filter((w) => scanned(w).join("|") !== referenced(w).join("|"));
    expect(differing).toEqual([]);
  });

  it.each([
    ["a hex blob", "0123456789abcdef".repeat(2000), []],
    ["a name with dots and no extension", "a" + ".".repeat(29_000), []],
    ["a part with slashes and no second part", "a" + "/".repeat(29_000), []],
    ["a blob ending in a dot", "Zm9v".repeat(7000) + ".", []],
  ])("finds nothing in %s", (_, text, expected) => {
    expect(scanned(text)).toEqual(expected);
  });

  it("finds every piece of a long chain as one mention", () => {
    const path = "/" + Array.from({ length: 5000 }, (_, i) => `p${i}`).join("/");
    const dotted = "n" + ".e".repeat(10_000);
    expect(scanned(`${path} ${dotted}`)).toEqual([`0:${path}`, `${path.length + 1}:${dotted}`]);
  });
});

describe("withoutTrailingPunctuation", () => {
  it.each([
    ["README.md.", "README.md"],
    ["a/b?!;:,.", "a/b"],
    ["a/b", "a/b"],
    ["...", ""],
    ["a" + ".".repeat(50_000) + "b", "a" + ".".repeat(50_000) + "b"],
  ])("%j → %j", (text, expected) => {
    expect(withoutTrailingPunctuation(text)).toBe(expected);
  });
});
