import type { ShellCommand } from "../command";
import { readOperand, success, utf8Length } from "../helpers";

export const DIFF_ERRORS = {
  usage: "expected two files (use - for stdin)",
  tooLarge: "diff limit: 1 MB per file",
} as const;

const MAX_BYTES = 1_000_000;
const CONTEXT = 3;
const NO_NEWLINE = "\\ No newline at end of file\n";

/** Lines that keep their line feed; a last line without one is a line of its own. */
function linesOf(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

function written(prefix: string, line: string): string {
  return line.endsWith("\n") ? prefix + line : prefix + line + "\n" + NO_NEWLINE;
}

const range = (start: number, count: number) => (count === 1 ? `${start + 1}` : `${start + 1},${start + count}`);

/** One changed region: the lines between the common head and the common tail. */
export const diff: ShellCommand = {
  name: "diff",
  options: { flags: "u" },
  namesFailures: true,
  failureExitCode: 2,
  run: async ({ args, stdin, view, opts }) => {
    const { flags, operands } = opts;
    if (operands.length !== 2) throw new Error(DIFF_ERRORS.usage);
    const left = await readOperand(view, operands[0], stdin);
    const right = await readOperand(view, operands[1], stdin);
    if (left === right) return success();
    if (utf8Length(left) > MAX_BYTES || utf8Length(right) > MAX_BYTES) throw new Error(DIFF_ERRORS.tooLarge);

    const a = linesOf(left);
    const b = linesOf(right);
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) head++;
    let tail = 0;
    while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail])
      tail++;
    const removed = a.slice(head, a.length - tail);
    const added = b.slice(head, b.length - tail);

    const out: string[] = [];
    if (flags.has("u")) {
      const e = Math.max(head - CONTEXT, 0);
      const endA = Math.min(a.length - tail + CONTEXT, a.length);
      const endB = Math.min(b.length - tail + CONTEXT, b.length);
      const countA = endA - e;
      const countB = endB - e;
      out.push(`--- ${operands[0]}\n`, `+++ ${operands[1]}\n`);
      out.push(`@@ -${countA === 0 ? e : e + 1},${countA} +${countB === 0 ? e : e + 1},${countB} @@\n`);
      for (const line of a.slice(e, head)) out.push(written(" ", line));
      for (const line of removed) out.push(written("-", line));
      for (const line of added) out.push(written("+", line));
      for (const line of a.slice(a.length - tail, endA)) out.push(written(" ", line));
    } else {
      if (removed.length === 0) out.push(`${head}a${range(head, added.length)}\n`);
      else if (added.length === 0) out.push(`${range(head, removed.length)}d${head}\n`);
      else out.push(`${range(head, removed.length)}c${range(head, added.length)}\n`);
      for (const line of removed) out.push(written("< ", line));
      if (removed.length > 0 && added.length > 0) out.push("---\n");
      for (const line of added) out.push(written("> ", line));
    }
    return { stdout: out.join(""), stderr: "", exitCode: 1 };
  },
};
