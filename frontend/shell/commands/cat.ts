import type { ShellCommand } from "../command";
import { readInput, success } from "../helpers";

export const cat: ShellCommand = {
  name: "cat",
  options: { flags: "" },
  run: async ({ args, stdin, view, opts }) => {
    const { operands } = opts;
    return success(await readInput(view, operands, stdin));
  },
};
