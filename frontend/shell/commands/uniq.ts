import type { ShellCommand } from "../command";
import { joinLines, readInput, splitLines, success } from "../helpers";

export const uniq: ShellCommand = {
  name: "uniq",
  options: { flags: "c" },
  run: async ({ args, stdin, view, opts }) => {
    const { flags, operands } = opts;
    const lines = splitLines(await readInput(view, operands, stdin));
    const out: string[] = [];
    for (let i = 0; i < lines.length;) {
      let j = i + 1;
      while (j < lines.length && lines[j] === lines[i]) j++;
      out.push(flags.has("c") ? `${j - i} ${lines[i]}` : lines[i]);
      i = j;
    }
    return success(joinLines(out));
  },
};
