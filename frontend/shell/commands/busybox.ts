import type { ShellCommand } from "../command";
import { joinLines, success } from "../helpers";
import { fullHelpText, listedNames } from "../shellHelp";

export const busybox: ShellCommand = {
  name: "busybox",
  run: ({ args, stdin, commands, dispatch }) => {
    if (args.length === 0) return success(fullHelpText(commands));
    if (args[0] === "--list") return success(joinLines(listedNames(commands)));
    return dispatch(args[0], args.slice(1), stdin);
  },
};
