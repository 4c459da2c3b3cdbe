import type { ShellCommand } from "../command";
import { success } from "../helpers";

const ERASE_DISPLAY = "\x1b[2J";
const CURSOR_HOME = "\x1b[H";

export const clear: ShellCommand = { name: "clear", run: () => success(ERASE_DISPLAY + CURSOR_HOME) };
