import type { ShellCommand } from "../command";
import { success } from "../helpers";

/** Drops trailing slashes; a path of slashes only is "/", the empty path stays empty. */
export function stripTrailingSlashes(path: string): string {
  if (path === "") return "";
  const stripped = path.replace(/\/+$/, "");
  return stripped === "" ? "/" : stripped;
}

export const basename: ShellCommand = {
  name: "basename",
  options: { flags: "" },
  namesFailures: true,
  run: ({ args, opts }) => {
    const { operands } = opts;
    if (operands.length < 1 || operands.length > 2) throw new Error("expected PATH [SUFFIX]");
    const path = stripTrailingSlashes(operands[0]);
    let name = path === "/" ? "/" : path.slice(path.lastIndexOf("/") + 1);
    const suffix = operands[1];
    if (suffix !== undefined && suffix !== name && name.endsWith(suffix))
      name = name.slice(0, name.length - suffix.length);
    return success(name + "\n");
  },
};
