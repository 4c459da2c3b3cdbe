import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { absolute, valueOf, type ShellView } from "../view";

/** Creates every missing component from the root down; a file on the way stops it. */
async function makeParents(view: ShellView, path: string): Promise<void> {
  const parts = absolute(view, path).split("/").filter(Boolean);
  let current = "";
  for (const part of parts) {
    current += "/" + part;
    const node = view.get(current);
    if (node) {
      if (node.type !== "dir") throw new Error(`${current}: Not a directory`);
      continue;
    }
    valueOf(await view.mkdirAsync(current));
  }
}

export const mkdir: ShellCommand = {
  name: "mkdir",
  options: { flags: "p" },
  run: async ({ args, view, opts }) => {
    const { flags, operands } = opts;
    if (operands.length === 0) throw new Error("missing operand");
    for (const path of operands) {
      if (flags.has("p")) await makeParents(view, path);
      else valueOf(await view.mkdirAsync(path));
    }
    return success();
  },
};
