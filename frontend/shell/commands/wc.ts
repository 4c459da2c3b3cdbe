import type { ShellCommand } from "../command";
import { joinLines, readOperand, success } from "../helpers";

const ORDER = ["l", "w", "c", "m"] as const;
type Count = (typeof ORDER)[number];

// White space as the page's \s class knows it, beyond ASCII.
const WIDE_SPACE = /[\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;

function isSpace(c: number): boolean {
  if (c < 0x80) return c === 32 || (c >= 9 && c <= 13);
  return WIDE_SPACE.test(String.fromCharCode(c));
}

function counts(text: string): Record<Count, number> {
  let lines = 0;
  let words = 0;
  let bytes = 0;
  let codePoints = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) lines++;
    if (isSpace(c)) inWord = false;
    else if (!inWord) {
      inWord = true;
      words++;
    }
    codePoints++;
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        // One code point of four bytes; the low half is not a character of its own.
        bytes += 4;
        i++;
        continue;
      }
      bytes += 3;
    } else bytes += 3;
  }
  return { l: lines, w: words, c: bytes, m: codePoints };
}

/** Counts separated by single blanks, no padding; a file word is repeated after them. */
export const wc: ShellCommand = {
  name: "wc",
  options: { flags: "lwcm" },
  run: async ({ args, stdin, view, opts }) => {
    const { flags, operands } = opts;
    const shown = flags.size > 0 ? ORDER.filter((f) => flags.has(f)) : (["l", "w", "c"] as Count[]);
    const lines: string[] = [];
    const total: Record<Count, number> = { l: 0, w: 0, c: 0, m: 0 };
    const row = (values: Record<Count, number>) => shown.map((f) => String(values[f])).join(" ");
    if (operands.length === 0) {
      lines.push(row(counts(stdin)));
    } else {
      for (const operand of operands) {
        const values = counts(await readOperand(view, operand, stdin));
        for (const f of ORDER) total[f] += values[f];
        lines.push(row(values) + " " + operand);
      }
      if (operands.length > 1) lines.push(row(total) + " total");
    }
    return success(joinLines(lines));
  },
};
