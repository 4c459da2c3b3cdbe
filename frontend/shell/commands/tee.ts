import type { ShellCommand } from "../command";
import { checkOutput, readFlags, success, writeFile } from "../helpers";
import { valueOf } from "../view";

export const tee: ShellCommand = {
  name: "tee",
  run: async ({ args, stdin, view }) => {
    const { flags, operands } = readFlags(args, "a");
    for (const path of operands) {
      let text = stdin;
      if (flags.has("a") && view.exists(path)) text = checkOutput(valueOf(await view.catAsync(path)) + stdin);
      await writeFile(view, path, text);
    }
    return success(stdin);
  },
};
