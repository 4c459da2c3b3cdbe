import type { ShellCommand } from "../command";
import { joinLines, success } from "../helpers";
import { absolute } from "../view";

export const realpath: ShellCommand = {
  name: "realpath",
  options: { flags: "m" },
  run: ({ args, view, opts }) => {
    const { flags, operands } = opts;
    if (operands.length === 0) throw new Error("missing path");
    const paths = operands.map((operand) => {
      const path = absolute(view, operand);
      if (!flags.has("m") && !view.exists(path)) throw new Error(`${operand}: No such file`);
      return path;
    });
    return success(joinLines(paths));
  },
};
