import type { ShellCommand } from "../command";
import { success, utf8 } from "../helpers";
import { valueOf, type ShellView } from "../view";

export const CMP_USAGE = "usage: cmp [-s] FILE1 FILE2";

async function bytesOf(view: ShellView, operand: string, stdin: string): Promise<Uint8Array> {
  if (operand === "-") return utf8(stdin);
  return valueOf(await view.readBytes(operand));
}

export const cmp: ShellCommand = {
  name: "cmp",
  options: { flags: "s" },
  run: async ({ args, stdin, view, opts }) => {
    const { flags, operands } = opts;
    if (operands.length !== 2) throw new Error(CMP_USAGE);
    const [a, b] = [await bytesOf(view, operands[0], stdin), await bytesOf(view, operands[1], stdin)];
    const shorter = Math.min(a.length, b.length);
    let at = 0;
    while (at < shorter && a[at] === b[at]) at++;
    if (at === a.length && at === b.length) return success();
    const stdout = flags.has("s") ? "" : `${operands[0]} ${operands[1]} differ: byte ${at + 1}\n`;
    return { stdout, stderr: "", exitCode: 1 };
  },
};
