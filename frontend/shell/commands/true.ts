import type { ShellCommand } from "../command";
import { success } from "../helpers";

/** Ignores its words and succeeds. */
export const trueCommand: ShellCommand = { name: "true", run: () => success() };
