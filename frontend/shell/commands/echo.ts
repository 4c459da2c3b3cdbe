import type { ShellCommand } from "../command";
import { success } from "../helpers";

/** Only a leading "-n" is an option; every other word, "-e" included, is printed. */
export const echo: ShellCommand = {
  name: "echo",
  run: ({ args }) => {
    if (args[0] === "-n") return success(args.slice(1).join(" "));
    return success(args.join(" ") + "\n");
  },
};
