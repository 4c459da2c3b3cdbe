import type { ShellCommand } from "../command";
import { joinLines, readFlags, readOperand, success, utf8Length } from "../helpers";

const ORDER = ["l", "w", "c", "m"] as const;
type Count = (typeof ORDER)[number];

function counts(text: string): Record<Count, number> {
  let lines = 0;
  let codePoints = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) lines++;
    // The second half of a surrogate pair belongs to the code point already counted.
    if (c >= 0xdc00 && c <= 0xdfff && i > 0) {
      const p = text.charCodeAt(i - 1);
      if (p >= 0xd800 && p <= 0xdbff) continue;
    }
    codePoints++;
  }
  const words = text.match(/\S+/g)?.length ?? 0;
  return { l: lines, w: words, c: utf8Length(text), m: codePoints };
}

/** Counts separated by single blanks, no padding; a file word is repeated after them. */
export const wc: ShellCommand = {
  name: "wc",
  run: async ({ args, stdin, view }) => {
    const { flags, operands } = readFlags(args, "lwcm");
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
