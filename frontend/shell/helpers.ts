import type { ShellResult } from "./types";
import { valueOf, type ShellView } from "./view";

/** Every command stream and every text a pipeline carries stays below this many UTF-16 units. */
export const OUTPUT_LIMIT = 16 * 1024 * 1024;
export const OUTPUT_LIMIT_MESSAGE = "output exceeds 16 MB; narrow it with head, grep or a file";

export function checkOutput(text: string): string {
  if (text.length > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
  return text;
}

/** The text of one operand: "-" is the standard input, anything else a file. */
export async function readOperand(view: ShellView, operand: string, stdin: string): Promise<string> {
  if (operand === "-") return stdin;
  return valueOf(await view.catAsync(operand));
}

/** The input of a text command: the standard input, or the named files one after the other. */
export async function readInput(view: ShellView, operands: string[], stdin: string): Promise<string> {
  if (operands.length === 0) return stdin;
  const parts: string[] = [];
  let total = 0;
  for (const operand of operands) {
    const text = await readOperand(view, operand, stdin);
    total += text.length;
    if (total > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
    parts.push(text);
  }
  return parts.join("");
}

/** The empty text has no lines; one trailing line feed does not start another line. */
export function splitLines(text: string): string[] {
  if (text === "") return [];
  return (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");
}

export function joinLines(lines: string[]): string {
  if (lines.length === 0) return "";
  let total = lines.length;
  for (const line of lines) total += line.length;
  if (total > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
  return lines.join("\n") + "\n";
}

/** Writes a file without ever creating missing parent folders. */
export async function writeFile(view: ShellView, path: string, text: string): Promise<void> {
  valueOf(await view.writeAsync(path, text, { createParents: false }));
}

export const success = (stdout = ""): ShellResult => ({ stdout, stderr: "", exitCode: 0 });

export const failure = (stderr: string, exitCode = 1): ShellResult => ({ stdout: "", stderr, exitCode });

const encoder = new TextEncoder();

export function utf8(text: string): Uint8Array {
  return encoder.encode(text);
}

/**
 * The UTF-8 bytes of a text; nothing for text with lone surrogates, which UTF-8 cannot carry.
 * ASCII text, the usual case, is copied straight into a buffer of its length, which some
 * engines do far faster than a general encoding.
 */
export function utf8Of(text: string): Uint8Array | undefined {
  const bytes = new Uint8Array(text.length);
  const { read, written } = encoder.encodeInto(text, bytes);
  if (read === text.length && written === text.length) return bytes;
  return (text as { isWellFormed?: () => boolean }).isWellFormed?.() ? encoder.encode(text) : undefined;
}

/** Decodes bytes made by `utf8Of`: a leading U+FEFF is text like any other, never a mark to strip. */
export const utf8Decoder = new TextDecoder("utf-8", { ignoreBOM: true });

/** The same, refusing bytes that are not UTF-8 instead of replacing them. */
export const strictUtf8Decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** UTF-8 length without building the bytes; a lone surrogate counts as the 3 bytes of U+FFFD. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}
