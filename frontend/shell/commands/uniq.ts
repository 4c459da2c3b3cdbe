import type { ShellCommand } from "../command";
import { joinLines, readFlags, readInput, splitLines, success } from "../helpers";

export const uniq: ShellCommand = {
  name: "uniq",
  run: async ({ args, stdin, view }) => {
    const { flags, operands } = readFlags(args, "c");
    const lines = splitLines(await readInput(view, operands, stdin));
    const out: string[] = [];
    for (let i = 0; i < lines.length; ) {
      let j = i + 1;
      while (j < lines.length && lines[j] === lines[i]) j++;
      out.push(flags.has("c") ? `${j - i} ${lines[i]}` : lines[i]);
      i = j;
    }
    return success(joinLines(out));
  },
};
