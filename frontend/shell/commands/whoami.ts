import type { ShellCommand } from "../command";
import { success } from "../helpers";

export const whoami: ShellCommand = { name: "whoami", run: () => success("user\n") };
