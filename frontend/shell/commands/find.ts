import type { ShellCommand } from "../command";
import { joinLines, splitLines, success } from "../helpers";
import { valueOf } from "../view";

export const FIND_USAGE = "usage: find [path] [-name glob] [-type f|d]";

export const find: ShellCommand = {
  name: "find",
  run: ({ args, view }) => {
    let start = ".";
    let i = 0;
    if (args.length > 0 && !args[0].startsWith("-") && view.exists(args[0])) {
      start = args[0];
      i = 1;
    }
    let glob = "*";
    let type: "f" | "d" | undefined;
    for (; i < args.length; i += 2) {
      const value = args[i + 1];
      if (args[i] === "-name" && value !== undefined) glob = value;
      else if (args[i] === "-type" && (value === "f" || value === "d")) type = value;
      else throw new Error(FIND_USAGE);
    }
    let paths = splitLines(valueOf(view.find(start, glob)));
    if (type) {
      const wanted = type === "f" ? "file" : "dir";
      paths = paths.filter((p) => view.get(p)?.type === wanted);
    }
    return success(joinLines(paths));
  },
};
