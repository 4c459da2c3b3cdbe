import type { ShellCommand } from "../command";
import { readInput, success, utf8 } from "../helpers";
import { decodeBytes, firstLines, readCountOptions } from "./head";

/** The last N lines; a final line without a line feed counts as a line. */
function lastLines(text: string, count: number): string {
  if (count === 0) return "";
  let end = text.endsWith("\n") ? text.length - 1 : text.length;
  let start = 0;
  for (let k = 0; k < count; k++) {
    if (end <= 0) return text;
    const nl = text.lastIndexOf("\n", end - 1);
    if (nl < 0) return text;
    start = nl + 1;
    end = nl;
  }
  return text.slice(start);
}

export const tail: ShellCommand = {
  name: "tail",
  run: async ({ args, stdin, view }) => {
    const { bytes, count, fromStart, operands } = readCountOptions(args);
    const text = await readInput(view, operands, stdin);
    if (bytes) {
      const all = utf8(text);
      if (fromStart) return success(decodeBytes(all.subarray(Math.max(count - 1, 0))));
      return success(count === 0 ? "" : decodeBytes(all.subarray(Math.max(all.length - count, 0))));
    }
    if (fromStart) return success(text.slice(firstLines(text, Math.max(count - 1, 0)).length));
    return success(lastLines(text, count));
  },
};
