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

/** The selected fields of one line, found with indexOf so unselected fields cost no strings. */
function selectFields(line: string, separator: string, chosen: (position: number) => boolean, last: number): string {
  let out = "";
  let any = false;
  let start = 0;
  for (let position = 1; position <= last; position++) {
    const end = line.indexOf(separator, start);
    if (chosen(position)) {
      const field = line.slice(start, end < 0 ? line.length : end);
      out = any ? out + separator + field : field;
      any = true;
    }
    if (end < 0) break;
    start = end + separator.length;
  }
  return out;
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
      for (const line of splitLines(await readOperand(view, file, stdin))) {
        if (mode === "f") {
          if (!line.includes(separator)) {
            if (!suppress) out.push(line);
            continue;
          }
          out.push(selectFields(line, separator, chosen, last));
        } else {
          out.push([...line].filter((_, k) => chosen(k + 1)).join(""));
        }
      }
    }
    return success(joinLines(out));
  },
};
