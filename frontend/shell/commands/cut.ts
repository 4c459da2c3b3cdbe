import type { ShellCommand } from "../command";
import { joinLines, readOperand, splitLines, success, unsupportedOption } from "../helpers";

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
    if (!Number.isSafeInteger(range.from) || !Number.isSafeInteger(range.to) || range.from < 1 || range.to < range.from) {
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
function cutFields(text: string, separator: string, chosen: (position: number) => boolean, last: number, suppress: boolean, out: string[]): void {
  if (text === "") return;
  const end = text.endsWith("\n") ? text.length - 1 : text.length;
  // A line feed delimiter never occurs inside a line.
  let next = separator === "\n" ? -1 : text.indexOf(separator);
  for (let start = 0; start < text.length; ) {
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

/** The selected characters (code points) of one line, copied in runs rather than one by one. */
function selectCharacters(line: string, chosen: (position: number) => boolean, last: number): string {
  let out = "";
  let run = -1;
  let i = 0;
  for (let position = 1; i < line.length && position <= last; position++) {
    const unit = line.charCodeAt(i);
    const pair = unit >= 0xd800 && unit <= 0xdbff && i + 1 < line.length && (line.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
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
    const out: string[] = [];
    for (const file of files.length > 0 ? files : ["-"]) {
      const text = await readOperand(view, file, stdin);
      if (mode === "f") cutFields(text, separator, chosen, last, suppress, out);
      else for (const line of splitLines(text)) out.push(selectCharacters(line, chosen, last));
    }
    return success(joinLines(out));
  },
};
