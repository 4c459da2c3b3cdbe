import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { valueOf } from "../view";

export const RM_ERRORS = {
  missingOperand: "missing operand",
  dotOrDotDot: (operand: string) => `rm: refusing to remove '.' or '..' directory: skipping '${operand}'`,
  emptyOperand: "rm: cannot remove '': No such file or directory",
} as const;

/** "." and ".." name the folder itself or the one above it, however the path ends. */
function lastPartIsDot(path: string): boolean {
  const parts = path.split("/").filter((part) => part !== "");
  const last = parts[parts.length - 1];
  return last === "." || last === "..";
}

export const rm: ShellCommand = {
  name: "rm",
  options: { flags: "rf" },
  run: async ({ args, view, opts }) => {
    const { flags, operands } = opts;
    if (operands.length === 0) throw new Error(RM_ERRORS.missingOperand);
    // As POSIX rm: these operands are reported and skipped (even with -f), the others are
    // still removed, and the command fails at the end. An empty operand would otherwise
    // resolve to the current folder.
    const refused: string[] = [];
    for (const path of operands) {
      if (path === "") refused.push(RM_ERRORS.emptyOperand);
      else if (lastPartIsDot(path)) refused.push(RM_ERRORS.dotOrDotDot(path));
      else if (flags.has("f") && !view.exists(path)) continue;
      else valueOf(await (flags.has("r") ? view.rmrfAsync(path) : view.rmAsync(path)));
    }
    if (refused.length > 0) throw new Error(refused.join("\n"));
    return success();
  },
};
