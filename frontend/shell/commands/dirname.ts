import type { ShellCommand } from "../command";
import { joinLines, success } from "../helpers";
import { stripTrailingSlashes } from "./basename";

export function parentOf(operand: string): string {
  const path = stripTrailingSlashes(operand);
  const slash = path.lastIndexOf("/");
  if (slash < 0) return ".";
  const before = path.slice(0, slash).replace(/\/+$/, "");
  return before === "" ? "/" : before;
}

export const dirname: ShellCommand = {
  name: "dirname",
  options: { flags: "" },
  namesFailures: true,
  run: ({ args, opts }) => {
    const { operands } = opts;
    if (operands.length === 0) throw new Error("missing path");
    return success(joinLines(operands.map(parentOf)));
  },
};
