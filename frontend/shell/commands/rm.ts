import type { ShellCommand } from "../command";
import { readFlags, success } from "../helpers";
import { valueOf } from "../view";

export const rm: ShellCommand = {
  name: "rm",
  run: async ({ args, view }) => {
    const { flags, operands } = readFlags(args, "rf");
    if (operands.length === 0) throw new Error("missing operand");
    for (const path of operands) {
      if (flags.has("f") && !view.exists(path)) continue;
      valueOf(await (flags.has("r") ? view.rmrfAsync(path) : view.rmAsync(path)));
    }
    return success();
  },
};
