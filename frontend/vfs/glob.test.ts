import { describe, expect, it } from "vitest";
import { globMatch } from "./glob";

describe("globMatch", () => {
  it.each<[string, string, boolean]>([
    ["*.md", "README.md", true],
    ["*.md", "README.mdx", false],
    ["*.md", ".md", true],
    ["a.b", "a.b", true],
    ["a.b", "axb", false],
    ["a?b", "a.b", true],
    ["a?b", "ab", false],
    ["?", "é", true],
    ["?", "😀", true],
    ["*", "", true],
    ["", "", true],
    ["", "a", false],
    ["**a*b**", "xxaYYb", true],
    ["*a*b", "ba", false],
    ["[ab]", "a", false],
    ["[ab]", "[ab]", true],
    ["^(x|y)+$\\{1}", "^(x|y)+$\\{1}", true],
    ["a*", "A", false],
    ["*\n*", "one\ntwo", true],
    ["*x", "aaaaaaaaaax", true],
  ])("%j against %j is %s", (pattern, name, expected) => {
    expect(globMatch(pattern, name)).toBe(expected);
  });

  it("answers a long name against many stars without backtracking blow-up", () => {
    const name = "a".repeat(200);
    const pattern = "*a".repeat(60) + "b";
    // A regular expression built from this pattern backtracks for practically forever.
    expect(globMatch(pattern, name)).toBe(false);
    expect(globMatch("*a".repeat(60), name)).toBe(true);
  });
});
