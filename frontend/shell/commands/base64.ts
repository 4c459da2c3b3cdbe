import type { ShellCommand } from "../command";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE, readInput, strictUtf8Decoder, success, utf8 } from "../helpers";
import { messageOf } from "../../foundation/errors";
import type { OptionSpec } from "../options";

export const BASE64_ERRORS = {
  invalidWrap: "invalid base64 wrap width",
  usage: "usage: base64 [-d] [-w N] [FILE]",
} as const;

const DEFAULT_WRAP = 76;
const MAX_WRAP = 1_000_000;

function wrapWidth(value: string | undefined): number {
  if (value === undefined || !/^[0-9]+$/.test(value) || Number(value) > MAX_WRAP) {
    throw new Error(BASE64_ERRORS.invalidWrap);
  }
  return Number(value);
}

function encode(bytes: Uint8Array): string {
  // Known before any work: four characters for every three bytes.
  if (Math.ceil(bytes.length / 3) * 4 > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
  const chunks: string[] = [];
  for (let i = 0; i < bytes.length; i += 0x8000) {
    chunks.push(String.fromCharCode(...bytes.subarray(i, i + 0x8000)));
  }
  return btoa(chunks.join(""));
}

function decode(text: string): string {
  try {
    const binary = atob(text.replace(/\s+/g, ""));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return strictUtf8Decoder.decode(bytes);
  } catch (error) {
    throw new Error(messageOf(error));
  }
}

/** -d or --decode; -w N, -wN or --wrap=N, the last one counting. */
export const BASE64_OPTIONS: OptionSpec = {
  flags: "d",
  valued: { "-w": { missing: BASE64_ERRORS.invalidWrap, attached: true } },
  long: { "--decode": "-d", "--wrap": "-w" },
};

export const base64: ShellCommand = {
  name: "base64",
  options: BASE64_OPTIONS,
  run: async ({ opts, stdin, view }) => {
    const decoding = opts.flags.has("d");
    let wrap = DEFAULT_WRAP;
    for (const value of opts.values.get("-w") ?? []) wrap = wrapWidth(value);
    const files = opts.operands;
    if (files.length > 1) throw new Error(BASE64_ERRORS.usage);
    const input = await readInput(view, files, stdin);
    if (decoding) return success(decode(input));
    const encoded = encode(utf8(input));
    if (wrap === 0 || encoded === "") return success(encoded);
    const lines: string[] = [];
    for (let i = 0; i < encoded.length; i += wrap) lines.push(encoded.slice(i, i + wrap));
    return success(lines.join("\n") + "\n");
  },
};
