import type { ShellCommand } from "../command";
import { success } from "../helpers";

/** The engine's own rendering of the local date and time, e.g. "Thu Jan 01 1970 00:00:00 GMT+0000 (…)". */
export const date: ShellCommand = { name: "date", run: () => success(String(new Date()) + "\n") };
