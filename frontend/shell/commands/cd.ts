import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { valueOf } from "../view";
import { HOME_DIR } from "../../vfs/constants";

/** Changes the page-wide current directory, so later lines and the explorer see it too. */
export const cd: ShellCommand = {
  name: "cd",
  run: ({ args, view }) => {
    valueOf(view.cd(args[0] ?? HOME_DIR));
    return success();
  },
};
