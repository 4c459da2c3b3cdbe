import type { ShellCommand } from "../command";
import { success, utf8Length } from "../helpers";
import { absolute, type ShellNode } from "../view";

/** A file's recorded size, else the UTF-8 length of its text; directories count 0. */
export function contentSize(node: ShellNode): number {
  if (node.type === "dir") return 0;
  if (typeof node.size === "number") return node.size;
  return utf8Length(node.content ?? "");
}

export const stat: ShellCommand = {
  name: "stat",
  options: { flags: "" },
  namesFailures: true,
  run: ({ args, view, opts }) => {
    const { operands } = opts;
    if (operands.length === 0) throw new Error("missing operand");
    let out = "";
    for (const operand of operands) {
      const node = view.get(operand);
      if (!node) throw new Error(`${operand}: No such file or directory`);
      out += `  File: ${absolute(view, operand)}\n`;
      out += `  Type: ${node.type === "dir" ? "directory" : "regular file"}\n`;
      out += `  Size: ${contentSize(node)} bytes\n`;
    }
    return success(out);
  },
};
