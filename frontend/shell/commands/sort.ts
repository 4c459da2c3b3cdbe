import type { ShellCommand } from "../command";
import { checkOutput, readInput, success } from "../helpers";

/** Ranges of fewer lines are left to the engine's own sort, which is quick enough there. */
const KEYED_FROM = 1024;
/** How many lines are looked at before deciding whether counting repeats pays. */
const SAMPLE = 2048;
/** Past this many leading units shared by a whole range, the engine's sort finishes it. */
const KEYED_DEPTH = 64;

/** The first position in `sorted` holding `key` (which it holds). */
function firstOf(sorted: Float64Array, key: number): number {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (sorted[middle] < key) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * Sorts lines[from, to), which all share their first `depth` units, by UTF-16 code units like
 * the engine's sort. The engine compares lines cut out of a larger text slowly, so many lines
 * are ordered by a number made of their next few units instead, which sorts natively: each
 * unit counts as its value plus one (0 past the end, so a line comes before its extensions) in
 * a base above every unit there, so the numbers' order is the lines' order on those units.
 * Lines sharing a number share those units too and are sorted among themselves by the units
 * after them.
 */
function sortRange(lines: string[], from: number, to: number, depth: number): void {
  const n = to - from;
  if (n < 2) return;
  if (n <= 8) {
    // A handful of lines, the usual leftover of a shared number: no array to build.
    for (let j = from + 1; j < to; j++) {
      const line = lines[j];
      let k = j;
      for (; k > from && lines[k - 1] > line; k--) lines[k] = lines[k - 1];
      lines[k] = line;
    }
    return;
  }
  if (n < KEYED_FROM || depth >= KEYED_DEPTH) {
    const part = lines.slice(from, to).sort();
    for (let j = 0; j < n; j++) lines[from + j] = part[j];
    return;
  }
  let max = 0;
  for (let j = from; j < to; j++) {
    const line = lines[j];
    const m = Math.min(line.length, depth + 8);
    for (let i = depth; i < m; i++) max = Math.max(max, line.charCodeAt(i));
  }
  const base = max + 2;
  // As many units as a double holds exactly (53 bits), with a bit to spare for rounding.
  const width = Math.max(1, Math.min(8, Math.floor(52 / Math.log2(base))));
  const keys = new Float64Array(n);
  for (let j = 0; j < n; j++) {
    const line = lines[from + j];
    let key = 0;
    for (let i = depth; i < depth + width; i++) key = key * base + (i < line.length ? line.charCodeAt(i) + 1 : 0);
    keys[j] = key;
  }
  const sorted = keys.slice().sort();
  // Each line goes to the next free place among those of its number.
  const placed = new Array<string>(n);
  const filled = new Int32Array(n);
  for (let j = 0; j < n; j++) {
    const first = firstOf(sorted, keys[j]);
    placed[first + filled[first]++] = lines[from + j];
  }
  for (let j = 0; j < n; j++) lines[from + j] = placed[j];
  for (let j = 0; j < n;) {
    let end = j + 1;
    while (end < n && sorted[end] === sorted[j]) end++;
    // A number whose last unit is past the end stands for one whole line: its group holds
    // copies of that line only.
    if (end - j > 1 && sorted[j] % base !== 0) sortRange(lines, from + j, from + end, depth + width);
    j = end;
  }
}

/**
 * Orders by UTF-16 code units (the default order of strings), which is byte order for ASCII
 * text. Equal lines cannot be told apart, so when most lines repeat (the usual case before
 * `uniq -c`) only the distinct ones are sorted and each is written its count of times.
 */
export const sort: ShellCommand = {
  name: "sort",
  options: { flags: "ru" },
  run: async ({ args, stdin, view, opts }) => {
    const { flags, operands } = opts;
    const text = await readInput(view, operands, stdin);
    const reverse = flags.has("r");
    const unique = flags.has("u");
    // Lines are cut straight out of the text (one trailing line feed ends the last line rather
    // than starting another). Counting the distinct ones pays when most lines repeat; when the
    // first lines are mostly different, the count stops and all lines are sorted as they are.
    const index = new Map<string, number>();
    const counts: number[] = [];
    const end = text.endsWith("\n") ? text.length - 1 : text.length;
    let start = 0;
    let all: string[] | undefined;
    for (let taken = 0; start < text.length;) {
      let stop = text.indexOf("\n", start);
      if (stop < 0 || stop > end) stop = end;
      const line = text.slice(start, stop);
      start = stop + 1;
      const k = index.get(line);
      if (k === undefined) {
        index.set(line, counts.length);
        counts.push(1);
      } else counts[k]++;
      if (++taken === SAMPLE && index.size > SAMPLE * 0.75) {
        all = [];
        for (const [line, k] of index) for (let n = counts[k]; n > 0; n--) all.push(line);
        break;
      }
    }
    if (all) {
      for (; start < text.length;) {
        let stop = text.indexOf("\n", start);
        if (stop < 0 || stop > end) stop = end;
        all.push(text.slice(start, stop));
        start = stop + 1;
      }
      sortRange(all, 0, all.length, 0);
      if (reverse) all.reverse();
      const kept = unique ? all.filter((line, k) => k === 0 || line !== all[k - 1]) : all;
      return success(checkOutput(kept.join("\n") + "\n"));
    }
    const distinct = [...index.keys()];
    sortRange(distinct, 0, distinct.length, 0);
    if (reverse) distinct.reverse();
    // Joined rather than each followed by its own line feed, which would build a short-lived
    // string per line.
    const parts = unique
      ? distinct
      : distinct.map((line) => {
          const count = counts[index.get(line)!];
          return count === 1 ? line : line + ("\n" + line).repeat(count - 1);
        });
    return success(parts.length === 0 ? "" : checkOutput(parts.join("\n") + "\n"));
  },
};
