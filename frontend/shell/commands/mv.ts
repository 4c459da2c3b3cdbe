import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { copyOrMove } from "./cp";

/** Files only: a write to the destination, then the removal of the source. */
export const mv: ShellCommand = {
  name: "mv",
  options: { flags: "nf" },
  namesFailures: true,
  run: async ({ opts, view }) => {
    await copyOrMove(view, opts, true);
    return success();
  },
};
