import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { copyOrMove } from "./cp";

/** Files only: a write to the destination, then the removal of the source. */
export const mv: ShellCommand = {
  name: "mv",
  run: async ({ args, view }) => {
    await copyOrMove(view, args, true);
    return success();
  },
};
