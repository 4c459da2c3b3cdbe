import { describe, expect, it } from "vitest";
import { runOnStdin } from "../testing/runCommand";
import { sort } from "./sort";

const run = runOnStdin;

/** The order by UTF-16 code units, written out one unit at a time. */
function byUnits(a: string, b: string): number {
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    if (a.charCodeAt(i) !== b.charCodeAt(i)) return a.charCodeAt(i) - b.charCodeAt(i);
  }
  return a.length - b.length;
}

/** A fixed pseudo-random stream, so a failure repeats. */
function stream(seed: number): () => number {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state / 2 ** 32;
  };
}

/**
 * Thousands of lines that differ late, share long prefixes, end where others go on, repeat,
 * and hold units from NUL to U+FFFF, surrogates included.
 */
function awkwardLines(copies: number): string[] {
  const next = stream(7);
  const alphabets = ["ab", "abc\u0000", "xyz\u00e9\uffff", "\ud83d\ude00\ud800a", "0123456789"];
  const lines: string[] = ["", "", "a", "a\u0000", "ab", "\uffff"];
  const long = "p".repeat(100);
  for (let k = 0; k < 6000; k++) {
    const alphabet = alphabets[Math.floor(next() * alphabets.length)];
    let line = next() < 0.3 ? long : next() < 0.5 ? "id" : "";
    const length = Math.floor(next() * 24);
    for (let i = 0; i < length; i++) line += alphabet[Math.floor(next() * alphabet.length)];
    for (let n = next() < 0.1 ? copies + 1 : copies; n > 0; n--) lines.push(line);
  }
  return lines;
}

describe("sort", () => {
  it.each([
    ["empty input", [], "", ""],
    ["a last line without a line feed", [], "b\na", "a\nb\n"],
    ["an empty line first", [], "b\n\na\n", "\na\nb\n"],
    ["repeats kept", [], "b\na\nb\na\n", "a\na\nb\nb\n"],
    ["repeats dropped in reverse", ["-r", "-u"], "b\na\nb\n\n", "b\na\n\n"],
    ["a line before its extensions", [], "ab\na\u0000\na\n", "a\na\u0000\nab\n"],
  ])("orders %s", async (_, args, stdin, stdout) => {
    expect(await run(sort, args as string[], stdin as string)).toBe(stdout);
  });

  // Mostly different lines are sorted as they are; mostly repeated ones are counted first.
  it.each([
    ["mostly different", 1],
    ["mostly repeated", 3],
  ])("orders many awkward lines, %s, exactly by code units", async (_, copies) => {
    const lines = awkwardLines(copies as number);
    // Repeats far apart, as in real input.
    const next = stream(11);
    for (let k = lines.length - 1; k > 0; k--) {
      const j = Math.floor(next() * (k + 1));
      [lines[k], lines[j]] = [lines[j], lines[k]];
    }
    const sorted = [...lines].sort(byUnits);
    const distinct = sorted.filter((line, k) => k === 0 || line !== sorted[k - 1]);
    const input = lines.join("\n") + "\n";
    expect(await run(sort, [], input)).toBe(sorted.join("\n") + "\n");
    expect(await run(sort, ["-r"], input)).toBe([...sorted].reverse().join("\n") + "\n");
    expect(await run(sort, ["-u"], input)).toBe(distinct.join("\n") + "\n");
  });
});
