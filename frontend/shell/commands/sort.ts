import type { ShellCommand } from "../command";
import { joinLines, readFlags, readInput, splitLines, success } from "../helpers";

/**
 * Orders by UTF-16 code units (the default order of strings), which is byte order for ASCII
 * text. Equal lines cannot be told apart, so only the distinct ones are sorted and each is
 * repeated by its count: input with many repeats, the usual case before `uniq -c`, sorts
 * several times faster.
 */
export const sort: ShellCommand = {
  name: "sort",
  run: async ({ args, stdin, view }) => {
    const { flags, operands } = readFlags(args, "ru");
    const counts = new Map<string, number>();
    for (const line of splitLines(await readInput(view, operands, stdin))) counts.set(line, (counts.get(line) ?? 0) + 1);
    const distinct = [...counts.keys()].sort();
    if (flags.has("r")) distinct.reverse();
    if (flags.has("u")) return success(joinLines(distinct));
    const lines: string[] = [];
    for (const line of distinct) for (let n = counts.get(line)!; n > 0; n--) lines.push(line);
    return success(joinLines(lines));
  },
};
