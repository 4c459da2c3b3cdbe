import type { ShellCommand } from "../command";
import { joinLines, success } from "../helpers";
import { valueOf } from "../view";

/** -l is accepted for habit's sake; the listing has names only. */
export const ls: ShellCommand = {
  name: "ls",
  options: { flags: "al" },
  run: ({ args, view, opts }) => {
    const { flags, operands } = opts;
    const names: string[] = [];
    for (const path of operands.length > 0 ? operands : ["."]) {
      for (const name of valueOf(view.ls(path))) {
        if (flags.has("a") || !name.startsWith(".")) names.push(name);
      }
    }
    return success(joinLines(names));
  },
};
