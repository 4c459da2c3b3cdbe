import type { ShellCommand } from "../command";
import { readFlags, success } from "../helpers";
import { valueOf } from "../view";

export const touch: ShellCommand = {
  name: "touch",
  run: async ({ args, view }) => {
    const { operands } = readFlags(args, "");
    if (operands.length === 0) throw new Error("missing operand");
    for (const path of operands) valueOf(await view.touchAsync(path));
    return success();
  },
};
