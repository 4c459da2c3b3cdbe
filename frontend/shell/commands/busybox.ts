import type { ShellCommand } from "../command";
import { joinLines, success } from "../helpers";
import { SHELL_HELP } from "../shellHelp";
import { FULL_HELP } from "./help";

const COMMANDS_PREFIX = "Commands: ";

/** The applet names, as the first capability line lists them. */
export function appletNames(): string[] {
  const first = SHELL_HELP.split("\n")[0];
  return first.slice(COMMANDS_PREFIX.length).split(" ");
}

export const busybox: ShellCommand = {
  name: "busybox",
  run: ({ args, stdin, dispatch }) => {
    if (args.length === 0) return success(FULL_HELP);
    if (args[0] === "--list") return success(joinLines(appletNames()));
    return dispatch(args[0], args.slice(1), stdin);
  },
};
