import type { ShellCommand } from "../command";
import { success } from "../helpers";

export const uname: ShellCommand = {
  name: "uname",
  run: ({ args }) => success((args.includes("-a") ? "OstrilonVFS Browser JavaScript" : "OstrilonVFS") + "\n"),
};
