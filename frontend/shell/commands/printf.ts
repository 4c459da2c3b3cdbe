import type { ShellCommand } from "../command";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE, success } from "../helpers";

export const PRINTF_ERRORS = {
  missingFormat: "missing format",
  unsupportedFormat: "unsupported format (use %s, %d, %%)",
  expectedInteger: "expected integer",
} as const;

const ESCAPES: Record<string, string> = { "\\": "\\", n: "\n", t: "\t", " ": " ", r: "\r" };

type Piece = { text: string } | { conversion: "s" | "d" };

function unescape(format: string): string {
  let out = "";
  for (let i = 0; i < format.length; i++) {
    const c = format[i];
    if (c === "\\" && i + 1 < format.length && ESCAPES[format[i + 1]] !== undefined) {
      out += ESCAPES[format[i + 1]];
      i++;
    } else out += c;
  }
  return out;
}

function pieces(format: string): Piece[] {
  const list: Piece[] = [];
  let literal = "";
  for (let i = 0; i < format.length; i++) {
    const c = format[i];
    if (c !== "%") {
      literal += c;
      continue;
    }
    const next = format[i + 1];
    if (next === "%") literal += "%";
    else if (next === "s" || next === "d") {
      if (literal) list.push({ text: literal });
      literal = "";
      list.push({ conversion: next });
    } else throw new Error(PRINTF_ERRORS.unsupportedFormat);
    i++;
  }
  if (literal) list.push({ text: literal });
  return list;
}

function integer(argument: string | undefined): string {
  if (argument === undefined || argument === "") return "0";
  if (!/^[+-]?[0-9]+$/.test(argument)) throw new Error(PRINTF_ERRORS.expectedInteger);
  return String(Number(argument));
}

/** The format is used again while arguments remain, as long as it consumes some. */
export const printf: ShellCommand = {
  name: "printf",
  run: ({ args }) => {
    if (args.length === 0) throw new Error(PRINTF_ERRORS.missingFormat);
    const format = pieces(unescape(args[0]));
    const values = args.slice(1);
    const conversions = format.filter((p) => "conversion" in p).length;
    const parts: string[] = [];
    let total = 0;
    let next = 0;
    do {
      for (const piece of format) {
        let text: string;
        if ("text" in piece) text = piece.text;
        else if (piece.conversion === "s") text = values[next++] ?? "";
        else text = integer(values[next++]);
        total += text.length;
        if (total > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
        parts.push(text);
      }
    } while (conversions > 0 && next < values.length);
    return success(parts.join(""));
  },
};
