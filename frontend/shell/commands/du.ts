import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { valueOf } from "../view";
import { childPath, walkTree } from "../walkTree";
import { contentSize } from "./stat";

export const DU_ERRORS = {
  allAndSummary: "-a and -s cannot be combined",
  bytesAndKib: "choose -b or -k",
} as const;

/** Sizes of content in UTF-8 bytes (there are no disk blocks here), every directory after its contents. */
export const du: ShellCommand = {
  name: "du",
  options: { flags: "asbk" },
  namesFailures: true,
  run: ({ args, view, opts }) => {
    const { flags, operands } = opts;
    if (flags.has("a") && flags.has("s")) throw new Error(DU_ERRORS.allAndSummary);
    if (flags.has("b") && flags.has("k")) throw new Error(DU_ERRORS.bytesAndKib);
    const lines: string[] = [];
    for (const operand of operands.length > 0 ? operands : ["."]) {
      const entries = walkTree(view, operand);
      const sizes = new Map<string, number>();
      const own: string[] = [];
      for (let i = entries.length - 1; i >= 0; i--) {
        const { path, node } = entries[i];
        let size = contentSize(node);
        if (node.type === "dir") {
          for (const name of valueOf(view.ls(path))) size += sizes.get(childPath(path, name)) ?? 0;
        }
        sizes.set(path, size);
        const isOperand = i === 0;
        const shown = flags.has("s") ? isOperand : flags.has("a") || node.type === "dir" || isOperand;
        if (!shown) continue;
        const value = flags.has("b") ? size : Math.ceil(size / 1024);
        own.push(`${value}\t${path}\n`);
      }
      lines.push(own.join(""));
    }
    return success(lines.join(""));
  },
};
