import type { ShellCommand } from "../command";

/** Ignores its words and fails with no message. */
export const falseCommand: ShellCommand = { name: "false", run: () => ({ stdout: "", stderr: "", exitCode: 1 }) };
