import { describe, expect, it } from "vitest";
import { ERROR_CASES, MATCH_CASES, type Dialect } from "./translateRegex.cases";
import { translateRegex } from "./translateRegex";

const matches = (pattern: string, dialect: Dialect, line: string) =>
  translateRegex(pattern, { extended: dialect === "extended" }).test(line);

describe("translateRegex dialects", () => {
  it.each(MATCH_CASES)("%j (%s) on %j → %s", (pattern, dialect, line, expected) => {
    expect(matches(pattern, dialect, line)).toBe(expected);
  });

  it("never lets a literal turn into engine syntax", () => {
    // In a basic pattern "(?" is two characters, not the start of a look-ahead.
    expect(matches("(?=x)", "basic", "(?=x)")).toBe(true);
    expect(matches("(?=x)", "basic", "x")).toBe(false);
    expect(matches("a{1,2}", "basic", "a{1,2}")).toBe(true);
  });

  it("takes the flags it is given", () => {
    expect(translateRegex("abc", { extended: false, flags: "i" }).test("xABC")).toBe(true);
    expect(translateRegex("abc", { extended: false }).test("ABC")).toBe(false);
    expect(translateRegex("a", { extended: false, flags: "gi" }).flags).toBe("gi");
    // No "u" flag: a dot is one UTF-16 unit, so an emoji is two characters.
    expect(matches("^..$", "basic", "😀")).toBe(true);
  });
});

describe("translateRegex errors", () => {
  it.each(ERROR_CASES.filter(([, , message]) => message !== null))("%j fails with %j", (pattern, extended, message) => {
    expect(() => translateRegex(pattern, { extended: extended as boolean })).toThrow(message as string);
  });

  it("passes the engine's own message on", () => {
    // The text after the prefix differs by engine: V8 says "/*a/: Nothing to repeat",
    // JavaScriptCore "nothing to repeat".
    for (const [pattern, extended] of ERROR_CASES.filter(([, , message]) => message === null)) {
      expect(() => translateRegex(pattern, { extended })).toThrow(/^Invalid regular expression/);
    }
  });
});
