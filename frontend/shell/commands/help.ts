import type { ShellCommand } from "../command";
import { failure, success } from "../helpers";
import { fullHelpText, shellHelpText } from "../shellHelp";

export const noHelpFor = (word: string) => `No help for ${word}`;

/** With a word: every capability line that mentions it, as a plain substring. */
export const help: ShellCommand = {
  name: "help",
  run: ({ args, commands }) => {
    if (args.length === 0) return success(fullHelpText(commands));
    const word = args[0];
    const lines = shellHelpText(commands)
      .split("\n")
      .filter((line) => line.includes(word));
    if (lines.length === 0) return failure(noHelpFor(word));
    return success(lines.join("\n") + "\n");
  },
};
