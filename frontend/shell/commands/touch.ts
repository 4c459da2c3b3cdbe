import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { valueOf } from "../view";

export const touch: ShellCommand = {
  name: "touch",
  options: { flags: "" },
  run: async ({ args, view, opts }) => {
    const { operands } = opts;
    if (operands.length === 0) throw new Error("missing operand");
    for (const path of operands) valueOf(await view.touchAsync(path));
    return success();
  },
};
