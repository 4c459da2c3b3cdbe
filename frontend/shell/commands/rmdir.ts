import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { valueOf } from "../view";

export const RMDIR_ERRORS = { missingOperand: "missing operand", notADirectory: "not a directory" } as const;

export const rmdir: ShellCommand = {
  name: "rmdir",
  options: { flags: "" },
  run: async ({ args, view, opts }) => {
    const { operands } = opts;
    if (operands.length === 0) throw new Error(RMDIR_ERRORS.missingOperand);
    for (const path of operands) {
      if (view.get(path)?.type !== "dir") throw new Error(RMDIR_ERRORS.notADirectory);
      valueOf(await view.rmAsync(path));
    }
    return success();
  },
};
