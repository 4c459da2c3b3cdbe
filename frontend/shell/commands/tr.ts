import type { ShellCommand } from "../command";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE, success, utf8Decoder, utf8Of } from "../helpers";

export const TR_ERRORS = {
  usage: "usage: tr [-s] SET1 [SET2] or tr -d SET1 or tr -ds SET1 SET2",
  escape: "unsupported character-set escape",
  syntax: "unsupported character-set syntax",
  range: "invalid or oversized character range",
  empty: "empty character set",
} as const;

export const unsupportedClass = (name: string) => `unsupported character class: ${name}`;

const MAX_RANGE = 4096;

// A leading U+FEFF is text like any other here, never a byte-order mark to strip (also for
// the UTF-8 decoder below).
const utf16 = new TextDecoder("utf-16le", { ignoreBOM: true });

const span = (from: string, to: string): number[] => {
  const list: number[] = [];
  for (let c = from.charCodeAt(0); c <= to.charCodeAt(0); c++) list.push(c);
  return list;
};

const CLASSES: Record<string, number[]> = {
  lower: span("a", "z"),
  upper: span("A", "Z"),
  digit: span("0", "9"),
  alpha: [...span("A", "Z"), ...span("a", "z")],
  alnum: [...span("0", "9"), ...span("A", "Z"), ...span("a", "z")],
  space: [0x20, 0x09, 0x0a, 0x0d, 0x0b, 0x0c],
  blank: [0x20, 0x09],
};

const ESCAPES: Record<string, number> = { n: 10, t: 9, r: 13, v: 11, f: 12, a: 7, b: 8, "\\": 92 };

/** One element of a set: a single code point (a range end) or the members of a class. */
type Element = { point: number; dash: boolean } | { members: number[] };

function elements(set: string): Element[] {
  const list: Element[] = [];
  let i = 0;
  while (i < set.length) {
    if (set.startsWith("[:", i)) {
      const close = set.indexOf(":]", i + 2);
      if (close < 0) throw new Error(TR_ERRORS.syntax);
      const name = set.slice(i + 2, close);
      const members = Object.hasOwn(CLASSES, name) ? CLASSES[name] : undefined;
      if (!members) throw new Error(unsupportedClass(name));
      list.push({ members });
      i = close + 2;
      continue;
    }
    const c = set[i];
    if (c === "[" || c === "]") throw new Error(TR_ERRORS.syntax);
    if (c === "\\") {
      let j = i + 1;
      while (j < set.length && j < i + 4 && set[j] >= "0" && set[j] <= "7") j++;
      if (j > i + 1) {
        list.push({ point: parseInt(set.slice(i + 1, j), 8), dash: false });
        i = j;
        continue;
      }
      const next = set[i + 1];
      if (next === undefined || !Object.hasOwn(ESCAPES, next)) throw new Error(TR_ERRORS.escape);
      list.push({ point: ESCAPES[next], dash: false });
      i += 2;
      continue;
    }
    const point = set.codePointAt(i)!;
    list.push({ point, dash: c === "-" });
    i += point > 0xffff ? 2 : 1;
  }
  return list;
}

/** The code points a set denotes: classes, escapes and ranges; a "-" at either end is itself. */
export function expandTrSet(set: string): number[] {
  const list = elements(set);
  const out: number[] = [];
  for (let i = 0; i < list.length; i++) {
    const element = list[i];
    if ("members" in element) {
      out.push(...element.members);
      continue;
    }
    const dash = list[i + 1];
    const end = list[i + 2];
    if (dash && "point" in dash && dash.dash && end && "point" in end) {
      if (end.point < element.point || end.point - element.point > MAX_RANGE) throw new Error(TR_ERRORS.range);
      for (let c = element.point; c <= end.point; c++) out.push(c);
      i += 2;
      continue;
    }
    out.push(element.point);
  }
  if (out.length === 0) throw new Error(TR_ERRORS.empty);
  return out;
}

/**
 * The usual case, where every character of the sets is ASCII: the work is done on the UTF-8
 * bytes, where an ASCII byte always stands for its own character (never part of a longer
 * one), so the bytes of other characters pass through untouched and never match. Encoding and
 * decoding are native and fast, and ASCII output decodes to a compact one-byte string that
 * later stages of a pipeline handle faster. Answers nothing for text with lone surrogates,
 * which UTF-8 cannot carry.
 */
function translateAscii(
  text: string,
  deleted: Set<number>,
  map: Map<number, number>,
  squeezed: Set<number>,
): string | undefined {
  const bytes = utf8Of(text);
  if (!bytes) return undefined;
  const drop = new Uint8Array(256);
  for (const c of deleted) drop[c] = 1;
  const to = new Uint8Array(256);
  for (let c = 0; c < 256; c++) to[c] = c;
  for (const [from, into] of map) to[from] = into;
  const squeeze = new Uint8Array(256);
  for (const c of squeezed) squeeze[c] = 1;

  let n = 0;
  let previous = -1;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (drop[b]) continue;
    const c = to[b];
    if (c === previous && squeeze[c]) continue;
    previous = c;
    bytes[n++] = c;
  }
  return utf8Decoder.decode(bytes.subarray(0, n));
}

/**
 * Sets within the basic plane: tables indexed by UTF-16 unit. Surrogates never match such
 * sets, so characters above U+FFFF pass through unit by unit, unchanged.
 */
function translateUnits(text: string, deleted: Set<number>, map: Map<number, number>, squeezed: Set<number>): string {
  const drop = new Uint8Array(0x10000);
  for (const c of deleted) drop[c] = 1;
  const to = new Uint16Array(0x10000);
  for (let c = 0; c < 0x10000; c++) to[c] = c;
  for (const [from, into] of map) to[from] = into;
  const squeeze = new Uint8Array(0x10000);
  for (const c of squeezed) squeeze[c] = 1;

  const out = new Uint16Array(text.length);
  let n = 0;
  let previous = -1;
  let units = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (drop[unit]) continue;
    const c = to[unit];
    if (c === previous && squeeze[c]) continue;
    previous = c;
    units |= c;
    out[n++] = c;
  }
  // ASCII output (say, after mapping accented letters away) decodes to a one-byte string.
  if (units < 0x80) return utf8Decoder.decode(new Uint8Array(out.subarray(0, n)));
  // The UTF-16 decoder is much faster than building strings from units, and exact as long as
  // the text has no lone surrogates (the pass above never creates any).
  const wellFormed = (text as { isWellFormed?: () => boolean }).isWellFormed?.() ?? false;
  if (wellFormed) return utf16.decode(out.subarray(0, n));
  const chunks: string[] = [];
  for (let i = 0; i < n; i += 0x2000) chunks.push(String.fromCharCode(...out.subarray(i, Math.min(i + 0x2000, n))));
  return chunks.join("");
}

export const tr: ShellCommand = {
  name: "tr",
  options: { flags: "ds" },
  namesFailures: true,
  run: ({ args, stdin, opts }) => {
    const { flags, operands } = opts;
    const del = flags.has("d");
    const squeeze = flags.has("s");
    const valid = del
      ? operands.length === (squeeze ? 2 : 1)
      : operands.length === 2 || (operands.length === 1 && squeeze);
    if (!valid) throw new Error(TR_ERRORS.usage);
    const first = expandTrSet(operands[0]);
    const second = operands.length > 1 ? expandTrSet(operands[1]) : undefined;
    const deleted = new Set(del ? first : []);
    const map = new Map<number, number>();
    if (!del && second) first.forEach((c, k) => map.set(c, second[Math.min(k, second.length - 1)]));
    const squeezed = new Set(squeeze ? (second ?? first) : []);

    const sets = [first, second ?? []];
    if (sets.every((set) => set.every((c) => c < 0x80))) {
      const out = translateAscii(stdin, deleted, map, squeezed);
      if (out !== undefined) return success(out);
    }
    if (sets.every((set) => set.every((c) => c < 0xd800 || (c > 0xdfff && c <= 0xffff)))) {
      return success(translateUnits(stdin, deleted, map, squeezed));
    }

    const out: string[] = [];
    let length = 0;
    let previous = -1;
    for (const ch of stdin) {
      let c = ch.codePointAt(0)!;
      if (deleted.has(c)) continue;
      c = map.get(c) ?? c;
      if (squeeze && c === previous && squeezed.has(c)) continue;
      previous = c;
      const text = c === ch.codePointAt(0) ? ch : String.fromCodePoint(c);
      out.push(text);
      length += text.length;
      if (length > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
    }
    return success(out.join(""));
  },
};
