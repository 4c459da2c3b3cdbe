import { describe, expect, it } from "vitest";
import { checkSource, fileTypeOf, MAX_CHECK_LENGTH, TOO_LARGE_MESSAGE, UNSUPPORTED_TYPE_MESSAGE } from "./check";
import { fixture } from "./testing";

describe("checkSource on fixtures", () => {
  // null: parses cleanly; otherwise the one expected diagnostic.
  const cases: [string, null | { line: number; column: number; message: string | RegExp }][] = [
    ["import.js", null],
    ["hashbang.js", null],
    ["formatted.js", null],
    ["import.cjs", { line: 1, column: 1, message: /^JavaScript: 'import' and 'export' may appear only/ }],
    ["long-line.js", { line: 2, column: 200, message: "JavaScript: Unexpected token" }],
    // A lone CR (inside a comment) does not start a line; only line feeds count.
    ["crlf.js", { line: 3, column: 9, message: "JavaScript: Unexpected token" }],
    ["nodoctype.html", null],
    ["bad-inline.html", { line: 7, column: 18, message: "JavaScript: Unexpected token" }],
    ["skipped-scripts.html", null],
    ["template-script.html", { line: 5, column: 15, message: "JavaScript: Unexpected token" }],
    ["style-error.html", { line: 6, column: 3, message: "CSS: Unclosed block" }],
    // A classic inline script may not import; a module one may.
    ["module-script.html", { line: 9, column: 1, message: /^JavaScript: 'import' and 'export'/ }],
    ["messy.css", null],
    ["bad.json", { line: 3, column: 18, message: /^JSON: / }],
    ["notes.txt", { line: 1, column: 1, message: UNSUPPORTED_TYPE_MESSAGE }],
  ];
  it.each(cases)("%s", (name, expected) => {
    const diagnostics = checkSource(name, fixture(name));
    if (expected === null) {
      expect(diagnostics).toEqual([]);
      return;
    }
    expect(diagnostics).toHaveLength(1);
    const [d] = diagnostics;
    expect({ path: d.path, line: d.line, column: d.column, severity: d.severity }).toEqual({
      path: name,
      line: expected.line,
      column: expected.column,
      severity: "error",
    });
    if (typeof expected.message === "string") expect(d.message).toBe(expected.message);
    else expect(d.message).toMatch(expected.message);
  });
});

describe("file types", () => {
  it.each([
    ["index.HTML", "html"],
    ["page.htm", "html"],
    ["a.js", "javascript"],
    ["a.MJS", "javascript"],
    ["a.cjs", "javascript"],
    ["data.Json", "json"],
    ["site.css", "css"],
    ["notes.txt", null],
    ["Makefile", null],
    ["js", null],
  ])("%s → %s", (name, type) => {
    expect(fileTypeOf(name)).toBe(type);
  });

  it("an explicit type overrides the name", () => {
    expect(checkSource("notes.txt", "let a = 1;", "javascript")).toEqual([]);
    expect(checkSource("notes.txt", "{", "json")[0].message).toMatch(/^JSON: /);
  });
});

describe("JavaScript attempts", () => {
  // Module code (import) followed by something only a script allows (with).
  const scriptOnlyAfterImport = 'import a from "a";\nwith (a) {}\n';

  it("reports the attempt that reached furthest", () => {
    // As a script the import fails at offset 0; as a module the with statement fails on line 2.
    const [d] = checkSource("mixed.js", scriptOnlyAfterImport);
    expect([d.line, d.column]).toEqual([2, 1]);
    expect(d.message).toMatch(/^JavaScript: /);
    expect(d.message).not.toMatch(/\(\d+:\d+\)$/);
  });

  it("keeps the script's failure on a tie", () => {
    const [d] = checkSource("tie.js", "let = ;");
    const scriptOnly = checkSource("tie.cjs", "let = ;")[0];
    expect(d).toEqual({ ...scriptOnly, path: "tie.js" });
  });

  it("parses .mjs only as a module and .cjs only as a script", () => {
    expect(checkSource("a.mjs", "with (a) {}")).toHaveLength(1);
    expect(checkSource("a.cjs", "with (a) {}")).toEqual([]);
    expect(checkSource("a.mjs", "await Promise.resolve(1);")).toEqual([]);
    expect(checkSource("a.cjs", "export const a = 1;")).toHaveLength(1);
  });

  it("tries both source types when the type is given, whatever the extension", () => {
    expect(checkSource("a.cjs", 'import a from "a";', "javascript")).toEqual([]);
    expect(checkSource("a.mjs", "with (a) {}", "javascript")).toEqual([]);
  });

  it("counts columns in UTF-16 units and lines at line feeds only", () => {
    // acorn itself would start new lines at U+2028 and at a lone CR.
    const [d] = checkSource("u.js", 'const s = "\u2028"; /*\r*/ const t = "😀" +;');
    expect([d.line, d.column]).toEqual([1, 38]);
  });
});

describe("HTML documents", () => {
  it("reports parse errors other than a missing doctype, then script errors", () => {
    const html = "<p>\n<div a=1 a=2></div>\n<script>1 +</script>";
    const diagnostics = checkSource("x.html", html);
    expect(diagnostics.map((d) => [d.message, d.line, d.column])).toEqual([
      ["HTML: duplicate-attribute", 2, 11],
      ["JavaScript: Unexpected token", 3, 12],
    ]);
  });

  it("checks script types case- and blank-insensitively, and skips data blocks and src scripts", () => {
    const bad = "let = ;";
    const verdicts = [
      ['type=" Text/JavaScript "', 1],
      ['type="application/ecmascript"', 1],
      ['type="text/ecmascript"', 1],
      ['type="application/javascript"', 1],
      ['type=""', 1],
      ['type="MODULE"', 1],
      ['type="application/json"', 0],
      ['type="text/template"', 0],
      ['type="importmap"', 0],
      ['src="x.js"', 0],
      ['src=""', 0],
    ] as const;
    for (const [attrs, count] of verdicts) {
      expect(checkSource("p.html", `<!DOCTYPE html><script ${attrs}>${bad}</script>`), attrs).toHaveLength(count);
    }
  });

  it("checks an unclosed script up to the end of the document", () => {
    const [d, ...rest] = checkSource("p.html", "<!DOCTYPE html>\n<script>\nlet ok = 1;\nlet x = ;").filter((x) =>
      x.message.startsWith("JavaScript"),
    );
    expect(rest).toEqual([]);
    expect([d.line, d.column]).toEqual([4, 9]);
  });

  it("places inline errors at document positions in a CRLF file", () => {
    const html =
      "<!DOCTYPE html>\r\n<html>\r\n<style>\r\na { color: red; }\r\nb {\r\n</style>\r\n<script>\r\n  x = ;\r\n</script>\r\n";
    const diagnostics = checkSource("crlf.html", html);
    expect(diagnostics.map((d) => [d.path, d.message, d.line, d.column])).toEqual([
      ["crlf.html", "CSS: Unclosed block", 5, 1],
      ["crlf.html", "JavaScript: Unexpected token", 8, 7],
    ]);
  });

  it("does not mistake SVG scripts for program text", () => {
    const html = "<!DOCTYPE html><svg><script>if (a &lt; b) {}</script></svg>";
    expect(checkSource("s.html", html)).toEqual([]);
  });
});

describe("CSS and JSON positions", () => {
  it("maps the CSS parser's line and column to an offset, a byte-order mark included", () => {
    expect(checkSource("a.css", "a { color: red; }\n  b {").map((d) => [d.line, d.column])).toEqual([[2, 3]]);
    expect(checkSource("a.css", "\uFEFFb {").map((d) => [d.line, d.column])).toEqual([[1, 2]]);
  });

  it.each([
    ['{"a": 1,}', 1, 9],
    ['{\n  "a": [1, 2\n}', 3, 1],
    ["[1, 2", 1, 6],
    ['"tab\tinside"', 1, 5],
    ["", 1, 1],
  ])("JSON %j fails at %i:%i", (text, line, column) => {
    const [d] = checkSource("x.json", text);
    expect([d.line, d.column]).toEqual([line, column]);
    expect(d.message.startsWith("JSON: ")).toBe(true);
  });
});

describe("the checking limit", () => {
  it("refuses sources longer than the limit and checks one exactly at it", () => {
    const atLimit = "/*" + " ".repeat(MAX_CHECK_LENGTH - 4) + "*/";
    expect(checkSource("big.js", atLimit)).toEqual([]);
    expect(checkSource("big.js", atLimit + " ")).toEqual([
      { path: "big.js", line: 1, column: 1, severity: "error", message: TOO_LARGE_MESSAGE },
    ]);
    // The limit comes before the type.
    expect(checkSource("big.txt", atLimit + " ")[0].message).toBe(TOO_LARGE_MESSAGE);
  });
});
