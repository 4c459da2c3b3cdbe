import type { ShellCommand } from "../command";
import { readInput, success, utf8, utf8Decoder } from "../helpers";
import { unsupportedOption } from "../options";

export const COUNT_ERRORS = {
  expectedCount: "expected a nonnegative count or +N",
  invalidCount: "invalid count",
} as const;

export interface CountOptions {
  bytes: boolean;
  count: number;
  /** "+N": from the start (tail only). */
  fromStart: boolean;
  operands: string[];
}

/** The words of head and tail: -n N / -nN / -c N / -cN, the later one winning; "--" ends them. */
export function readCountOptions(words: string[]): CountOptions {
  const options: CountOptions = { bytes: false, count: 10, fromStart: false, operands: [] };
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (word === "--") {
      options.operands.push(...words.slice(i + 1));
      break;
    }
    if (word.startsWith("-n") || word.startsWith("-c")) {
      let value: string | undefined = word.slice(2);
      if (value === "") value = words[++i];
      if (value === undefined || !/^\+?[0-9]+$/.test(value)) throw new Error(COUNT_ERRORS.expectedCount);
      const count = Number(value.startsWith("+") ? value.slice(1) : value);
      if (!Number.isSafeInteger(count)) throw new Error(COUNT_ERRORS.invalidCount);
      options.bytes = word[1] === "c";
      options.count = count;
      options.fromStart = value.startsWith("+");
      continue;
    }
    if (word.startsWith("-") && word !== "-") throw new Error(unsupportedOption(word));
    options.operands.push(word);
  }
  return options;
}

/** The kept bytes as text; a character cut in half becomes U+FFFD, a leading U+FEFF stays. */
export function decodeBytes(bytes: Uint8Array): string {
  return utf8Decoder.decode(bytes);
}

/** The first N lines, each with its line feed; text after the last line feed is a line too. */
export function firstLines(text: string, count: number): string {
  let pos = 0;
  for (let k = 0; k < count; k++) {
    const nl = text.indexOf("\n", pos);
    if (nl < 0) return text;
    pos = nl + 1;
  }
  return text.slice(0, pos);
}

export const head: ShellCommand = {
  name: "head",
  run: async ({ args, stdin, view }) => {
    const options = readCountOptions(args);
    const text = await readInput(view, options.operands, stdin);
    if (options.bytes) return success(decodeBytes(utf8(text).subarray(0, options.count)));
    return success(firstLines(text, options.count));
  },
};
