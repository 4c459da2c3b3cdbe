import type { ShellCommand } from "../command";
import { checkOutput, success, writeFile } from "../helpers";
import { valueOf } from "../view";

export const tee: ShellCommand = {
  name: "tee",
  options: { flags: "a" },
  run: async ({ args, stdin, view, opts }) => {
    const { flags, operands } = opts;
    for (const path of operands) {
      let text = stdin;
      if (flags.has("a") && view.exists(path)) text = checkOutput(valueOf(await view.catAsync(path)) + stdin);
      await writeFile(view, path, text);
    }
    return success(stdin);
  },
};
