import { describe, expect, it } from "vitest";
import { REGEX_ERRORS, translateRegex } from "./translateRegex";

type Dialect = "basic" | "extended";
/** pattern, dialect, line, whether the line matches. */
type Case = [pattern: string, dialect: Dialect, line: string, matches: boolean];

const matches = (pattern: string, dialect: Dialect, line: string) =>
  translateRegex(pattern, { extended: dialect === "extended" }).test(line);

describe("translateRegex dialects", () => {
  it.each<Case>([
    // The operators swap between the dialects.
    ["a+", "basic", "a+", true],
    ["a+", "basic", "aaa", false],
    ["a\\+", "basic", "aaa", true],
    ["a\\+", "basic", "a+", true],
    ["^a+$", "extended", "aaa", true],
    ["^a\\+$", "extended", "a+", true],
    ["^a\\+$", "extended", "aaa", false],
    ["^\\(ab\\)*$", "basic", "abab", true],
    ["(ab)", "basic", "(ab)", true],
    ["(ab)", "basic", "ab", false],
    ["^(ab)*$", "extended", "abab", true],
    ["^\\(ab\\)$", "extended", "(ab)", true],
    ["foo\\|bar", "basic", "xbarx", true],
    ["foo|bar", "basic", "bar", false],
    ["foo|bar", "basic", "foo|bar", true],
    ["foo|bar", "extended", "bar", true],
    ["^a\\{2\\}$", "basic", "aa", true],
    ["^a{2}$", "basic", "a{2}", true],
    ["^a{2}$", "extended", "aa", true],
    ["^colou\\?r$", "basic", "color", true],
    ["^colou?r$", "basic", "colou?r", true],
    // Escapes that mean the same in both.
    ["\\d", "basic", "d", true],
    ["\\d", "basic", "5", false],
    ["\\w\\s", "extended", "ws", true],
    ["\\w", "extended", "_", false],
    ["a\\.b", "basic", "axb", false],
    ["a\\.b", "basic", "a.b", true],
    ["a.b", "basic", "axb", true],
    ["^\\^\\$\\*\\[\\]\\\\$", "basic", "^$*[]\\", true],
    ["a\\tb", "basic", "a\tb", true],
    ["\\x41\\x2a", "basic", "A*", true],
    ["\\x4", "basic", "x4", true],
    ["\\/", "basic", "/", true],
    // Back-references, and a digit right after one stays a digit.
    ["^\\(a\\)\\1$", "basic", "aa", true],
    ["^(a)\\10$", "extended", "aa0", true],
    ["^(a|b)\\1$", "extended", "ab", false],
    // Bracket expressions: operators and escapes inside are literal characters.
    ["[[:digit:]]", "basic", "x7", true],
    ["[[:digit:]]", "basic", "x", false],
    ["^[[:alpha:][:digit:]_]*$", "basic", "ab_9", true],
    ["^[[:upper:]]$", "basic", "a", false],
    ["^[[:xdigit:]]*$", "basic", "fF09", true],
    ["^[[:space:]]$", "basic", "\v", true],
    ["^[[:blank:]]$", "basic", "\n", false],
    ["[(+?|{}]", "extended", "x|", true],
    ["[(+?|{}]", "extended", "x", false],
    ["^[\\1]$", "basic", "1", true],
    ["^[a\\]]*$", "basic", "a]a", true],
    ["^[^a-c]$", "basic", "d", true],
    ["^[^a-c]$", "basic", "b", false],
    ["a]", "basic", "a]", true],
    ["[[]", "basic", "[", true],
  ])("%j (%s) on %j → %s", (pattern, dialect, line, expected) => {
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
  it.each([
    ["a\\", false, REGEX_ERRORS.trailingEscape],
    ["\\", true, REGEX_ERRORS.trailingEscape],
    ["[a", false, REGEX_ERRORS.unterminatedClass],
    ["x[[:digit:]", true, REGEX_ERRORS.unterminatedClass],
    ["[a\\]", false, REGEX_ERRORS.unterminatedClass],
  ])("%j fails with %j", (pattern, extended, message) => {
    expect(() => translateRegex(pattern, { extended: extended as boolean })).toThrow(message);
  });

  it("passes the engine's own message on", () => {
    // The text after the prefix differs by engine: V8 says "/*a/: Nothing to repeat",
    // JavaScriptCore "nothing to repeat".
    for (const [pattern, extended] of [["*a", false], ["a(", true], ["a{2,1}", true]] as const) {
      expect(() => translateRegex(pattern, { extended })).toThrow(/^Invalid regular expression/);
    }
  });
});
