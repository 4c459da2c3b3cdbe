import type { ShellCommand } from "../command";
import { failure, success } from "../helpers";
import { SHELL_HELP } from "../shellHelp";
import { CURL_USAGE } from "./curl";

/** What `help` and a bare `busybox` print: the capability list and the curl usage line. */
export const FULL_HELP = SHELL_HELP + "\n" + CURL_USAGE + "\n";

export const noHelpFor = (word: string) => `No help for ${word}`;

/** With a word: every capability line that mentions it, as a plain substring. */
export const help: ShellCommand = {
  name: "help",
  run: ({ args }) => {
    if (args.length === 0) return success(FULL_HELP);
    const word = args[0];
    const lines = SHELL_HELP.split("\n").filter((line) => line.includes(word));
    if (lines.length === 0) return failure(noHelpFor(word));
    return success(lines.join("\n") + "\n");
  },
};
