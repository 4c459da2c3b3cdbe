import { describe, expect, it } from "vitest";
import { checkSource, type Diagnostic } from "./check";
import { diagnosticText } from "./diagnosticText";
import { fixture } from "./testing";

const at = (line: number, column: number, message = "m"): Diagnostic => ({
  path: "f.js",
  line,
  column,
  severity: "error",
  message,
});

describe("diagnosticText", () => {
  it("shows an ellipsis, 160 characters from column 120 and the caret under column 200", () => {
    const text = fixture("long-line.js");
    const [d] = checkSource("long-line.js", text);
    const [header, excerpt, caret] = diagnosticText([d], text).split("\n");
    const line = text.split("\n")[1];
    expect(header).toBe("long-line.js:2:200: error: JavaScript: Unexpected token");
    expect(excerpt).toBe("\u2026" + line.slice(119, 279));
    expect(caret).toBe(" ".repeat(81) + "^");
    // The caret points at the offending character.
    expect(excerpt[caret.length - 1]).toBe(";");
  });

  it.each([
    // [column, excerpt start (0-based), ellipsis]
    [1, 0, false],
    [81, 0, false],
    [82, 1, true],
    [300, 219, true],
  ])("column %i starts the excerpt at index %i", (column, start, clipped) => {
    const line = Array.from({ length: 400 }, (_, k) => String.fromCharCode(65 + (k % 26))).join("");
    const [, excerpt, caret] = diagnosticText([at(1, column)], line).split("\n");
    expect(excerpt).toBe((clipped ? "\u2026" : "") + line.slice(start, start + 160));
    expect(caret.length - 1).toBe(column - 1 - start + (clipped ? 1 : 0));
    expect(caret.trimStart()).toBe("^");
  });

  it("joins blocks with a line feed and copes with a column past the end of its line", () => {
    const text = "ab\ncd";
    expect(diagnosticText([at(1, 1, "one"), at(2, 3, "two")], text)).toBe(
      "f.js:1:1: error: one\nab\n^\nf.js:2:3: error: two\ncd\n  ^",
    );
    expect(diagnosticText([], text)).toBe("");
  });
});
