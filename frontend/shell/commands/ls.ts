import type { ShellCommand } from "../command";
import { joinLines, readFlags, success } from "../helpers";
import { valueOf } from "../view";

/** -l is accepted for habit's sake; the listing has names only. */
export const ls: ShellCommand = {
  name: "ls",
  run: ({ args, view }) => {
    const { flags, operands } = readFlags(args, "al");
    const names: string[] = [];
    for (const path of operands.length > 0 ? operands : ["."]) {
      for (const name of valueOf(view.ls(path))) {
        if (flags.has("a") || !name.startsWith(".")) names.push(name);
      }
    }
    return success(joinLines(names));
  },
};
