import type { ShellCommand } from "../command";
import { success } from "../helpers";
import { currentDirectory } from "../view";

export const pwd: ShellCommand = { name: "pwd", run: ({ view }) => success(currentDirectory(view) + "\n") };
