import { describe, expect, it } from "vitest";
import { runOnStdin } from "../testing/runCommand";
import { tr } from "./tr";

const run = runOnStdin;

describe("tr over text the ASCII-only tables do not fully describe", () => {
  it.each([
    // A leading U+FEFF is ordinary text, not a byte-order mark to drop.
    ["keeps a leading U+FEFF when squeezing", ["-s", " "], "\ufeffa  b", "\ufeffa b"],
    ["keeps a leading U+FEFF when translating", ["a-z", "A-Z"], "\ufeffab", "\ufeffAB"],
    ["keeps a leading U+FEFF when translating other characters", ["é", "ü"], "\ufeffaé", "\ufeffaü"],
    ["squeezes ASCII between multi-byte characters", ["-s", " "], "é  日  😀  x", "é 日 😀 x"],
    ["translates ASCII and leaves other characters alone", ["a-c", "x-z"], "日a本b😀c", "日x本y😀z"],
    ["deletes ASCII next to multi-byte characters", ["-d", "a"], "aéa😀a", "é😀"],
    ["squeezes beside a lone surrogate", ["-s", " "], "\ud800  a  \udc00", "\ud800 a \udc00"],
    ["translates beside a lone surrogate", ["a", "b"], "a\udc00a", "b\udc00b"],
    ["squeezes a run of one non-ASCII character", ["-s", "é"], "aééé  é", "aé  é"],
    ["maps non-ASCII characters onto ASCII", ["éü", "eu"], "éüé", "eue"],
    ["maps ASCII onto a non-ASCII character", ["a", "é"], "aba", "ébé"],
    ["squeezes repeated characters above U+FFFF", ["-s", "😀"], "😀😀😀x😀", "😀x😀"],
    ["deletes characters above U+FFFF", ["-d", "😀"], "a😀b😀😀", "ab"],
    ["squeezes after translating into a character above U+FFFF", ["-s", "ab", "😀"], "xabbay", "x😀y"],
    // Code points, not units: the lone high surrogate in the set is not half of the pair.
    ["never squeezes half of a surrogate pair", ["-s", "\ud83d"], "\ud83d\ud83d\ude00", "\ud83d\ud83d\ude00"],
    ["never deletes half of a surrogate pair", ["-d", "\ude00"], "😀\ude00", "😀"],
    ["treats a deleted character as never written", ["-ds", "-", " "], "a -  - b", "a b"],
  ])("%s", async (_, args, stdin, stdout) => {
    expect(await run(tr, args as string[], stdin as string)).toBe(stdout);
  });
});
