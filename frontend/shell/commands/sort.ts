import type { ShellCommand } from "../command";
import { joinLines, readFlags, readInput, splitLines, success } from "../helpers";

/** Orders by UTF-16 code units (the default order of strings), which is byte order for ASCII text. */
export const sort: ShellCommand = {
  name: "sort",
  run: async ({ args, stdin, view }) => {
    const { flags, operands } = readFlags(args, "ru");
    let lines = splitLines(await readInput(view, operands, stdin)).sort();
    if (flags.has("r")) lines.reverse();
    if (flags.has("u")) lines = lines.filter((line, i) => i === 0 || line !== lines[i - 1]);
    return success(joinLines(lines));
  },
};
