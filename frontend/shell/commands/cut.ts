import type { ShellCommand } from "../command";
import {
  joinLines,
  OUTPUT_LIMIT,
  OUTPUT_LIMIT_MESSAGE,
  readOperand,
  splitLines,
  success,
  utf8Decoder,
  utf8Of,
} from "../helpers";
import { unsupportedOption } from "../options";

export const CUT_ERRORS = {
  chooseOne: "choose exactly one of -c or -f",
  delimiter: "-d requires one character",
  noSelection: "expected -c LIST or -f LIST",
  fieldsOnly: "-d and -s require -f",
  emptyList: "missing selection list",
} as const;

export const invalidSelection = (item: string) => `invalid selection: ${item}`;

export interface CutRange {
  from: number;
  to: number;
}

/** "N", "N-", "N-M" and "-M", comma-separated, counted from 1. */
export function parseCutList(list: string): CutRange[] {
  if (list === "") throw new Error(CUT_ERRORS.emptyList);
  return list.split(",").map((item) => {
    const match = /^(?:([0-9]+)|([0-9]+)-|([0-9]+)-([0-9]+)|-([0-9]+))$/.exec(item);
    if (!match) throw new Error(invalidSelection(item));
    const [, single, open, from, to, upTo] = match;
    const range =
      single !== undefined
        ? { from: Number(single), to: Number(single) }
        : open !== undefined
          ? { from: Number(open), to: Number.MAX_SAFE_INTEGER }
          : from !== undefined
            ? { from: Number(from), to: Number(to) }
            : { from: 1, to: Number(upTo) };
    if (
      !Number.isSafeInteger(range.from) ||
      !Number.isSafeInteger(range.to) ||
      range.from < 1 ||
      range.to < range.from
    ) {
      throw new Error(invalidSelection(item));
    }
    return range;
  });
}

const selected = (ranges: CutRange[], position: number) => ranges.some((r) => position >= r.from && position <= r.to);

/**
 * Field mode over a whole text: lines and fields are found with indexOf on the text itself, so
 * no array of lines is built and unselected fields cost no strings. `next` is the first
 * delimiter at or after the place looked from, kept across lines so that lines without the
 * delimiter are not searched again and again.
 */
function cutFields(
  text: string,
  separator: string,
  chosen: (position: number) => boolean,
  last: number,
  suppress: boolean,
  out: string[],
): void {
  if (text === "") return;
  const end = text.endsWith("\n") ? text.length - 1 : text.length;
  // A line feed delimiter never occurs inside a line.
  let next = separator === "\n" ? -1 : text.indexOf(separator);
  for (let start = 0; start < text.length;) {
    let stop = text.indexOf("\n", start);
    if (stop < 0 || stop > end) stop = end;
    if (next >= 0 && next < start) next = text.indexOf(separator, start);
    if (next < 0 || next >= stop) {
      if (!suppress) out.push(text.slice(start, stop));
    } else {
      let line = "";
      let any = false;
      let from = start;
      for (let position = 1; position <= last; position++) {
        if (next >= 0 && next < from) next = text.indexOf(separator, from);
        const to = next < 0 || next > stop ? stop : next;
        if (chosen(position)) {
          const field = text.slice(from, to);
          line = any ? line + separator + field : field;
          any = true;
        }
        if (to === stop) break;
        from = to + separator.length;
      }
      out.push(line);
    }
    start = stop + 1;
  }
}

/**
 * Field mode with a one-byte delimiter, the usual blank, tab or comma, over the text's UTF-8
 * bytes: UTF-8 never holds an ASCII byte inside a longer character, so lines and fields split
 * at the same places as in the text, and the kept bytes are copied as they are read instead of
 * becoming a string per field. Answers the lines written, each with its line feed; nothing for
 * text with lone surrogates, which UTF-8 cannot carry.
 */
function cutFieldBytes(
  text: string,
  separator: number,
  chosen: (position: number) => boolean,
  last: number,
  suppress: boolean,
): string | undefined {
  const bytes = utf8Of(text);
  if (!bytes) return undefined;
  const length = bytes.length;
  const end = length > 0 && bytes[length - 1] === 10 ? length - 1 : length;
  // Every line loses bytes or keeps them all; only a last line without a line feed gains one.
  const out = new Uint8Array(length + 1);
  const first = chosen(1);
  let o = 0;
  for (let i = 0; i < length; i++) {
    const lineStart = i;
    const lineOut = o;
    let position = 1;
    let copying = first;
    let any = first;
    let split = false;
    for (; i < end; i++) {
      const b = bytes[i];
      if (b === 10) break;
      if (b === separator) {
        split = true;
        position++;
        copying = position <= last && chosen(position);
        if (copying) {
          if (any) out[o++] = separator;
          any = true;
        }
      } else if (copying) out[o++] = b;
    }
    if (!split) {
      // A line without the delimiter is written whole, or not at all with -s.
      o = lineOut;
      if (suppress) continue;
      out.set(bytes.subarray(lineStart, i), o);
      o += i - lineStart;
    }
    out[o++] = 10;
  }
  return utf8Decoder.decode(out.subarray(0, o));
}

/** The selected characters (code points) of one line, copied in runs rather than one by one. */
function selectCharacters(line: string, chosen: (position: number) => boolean, last: number): string {
  let out = "";
  let run = -1;
  let i = 0;
  for (let position = 1; i < line.length && position <= last; position++) {
    const unit = line.charCodeAt(i);
    const pair =
      unit >= 0xd800 && unit <= 0xdbff && i + 1 < line.length && (line.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    if (chosen(position)) {
      if (run < 0) run = i;
    } else if (run >= 0) {
      out += line.slice(run, i);
      run = -1;
    }
    i += pair ? 2 : 1;
  }
  return run >= 0 ? out + line.slice(run, i) : out;
}

/** A position test that looks up a table for the usual small positions. */
function chooser(ranges: CutRange[]): (position: number) => boolean {
  const table = new Uint8Array(257);
  for (let p = 1; p <= 256; p++) table[p] = selected(ranges, p) ? 1 : 0;
  return (position) => (position <= 256 ? table[position] === 1 : selected(ranges, position));
}

export const cut: ShellCommand = {
  name: "cut",
  namesFailures: true,
  run: async ({ args, stdin, view }) => {
    let mode: "c" | "f" | undefined;
    let list = "";
    let delimiter: string | undefined;
    let suppress = false;
    const files: string[] = [];
    for (let i = 0; i < args.length; i++) {
      const word = args[i];
      if (word === "--") {
        files.push(...args.slice(i + 1));
        break;
      }
      if (word.startsWith("-c") || word.startsWith("-f")) {
        if (mode) throw new Error(CUT_ERRORS.chooseOne);
        mode = word[1] as "c" | "f";
        list = word.length > 2 ? word.slice(2) : (args[++i] ?? "");
      } else if (word.startsWith("-d")) {
        const value = word.length > 2 ? word.slice(2) : args[++i];
        if (value === undefined || [...value].length !== 1) throw new Error(CUT_ERRORS.delimiter);
        delimiter = value;
      } else if (word === "-s") suppress = true;
      else if (word.startsWith("-") && word !== "-") throw new Error(unsupportedOption(word));
      else files.push(word);
    }
    if (!mode) throw new Error(CUT_ERRORS.noSelection);
    if (mode === "c" && ((delimiter !== undefined && delimiter !== "\t") || suppress)) {
      throw new Error(CUT_ERRORS.fieldsOnly);
    }
    const ranges = parseCutList(list);
    const separator = delimiter ?? "\t";
    const last = Math.max(...ranges.map((r) => r.to));
    const chosen = chooser(ranges);
    const single = separator.length === 1 && separator.charCodeAt(0) < 0x80 && separator !== "\n";
    const parts: string[] = [];
    let total = 0;
    for (const file of files.length > 0 ? files : ["-"]) {
      const text = await readOperand(view, file, stdin);
      let part =
        mode === "f" && single ? cutFieldBytes(text, separator.charCodeAt(0), chosen, last, suppress) : undefined;
      if (part === undefined) {
        const lines: string[] = [];
        if (mode === "f") cutFields(text, separator, chosen, last, suppress, lines);
        else for (const line of splitLines(text)) lines.push(selectCharacters(line, chosen, last));
        part = joinLines(lines);
      }
      total += part.length;
      if (total > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
      parts.push(part);
    }
    return success(parts.join(""));
  },
};
