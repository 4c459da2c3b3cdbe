import type { ShellCommand } from "../command";
import { readFlags, readInput, success } from "../helpers";

export const cat: ShellCommand = {
  name: "cat",
  run: async ({ args, stdin, view }) => {
    const { operands } = readFlags(args, "");
    return success(await readInput(view, operands, stdin));
  },
};
