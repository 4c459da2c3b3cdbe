// The virtual shell's public surface for the subsystems above it.
import { vfs } from "../vfs";
import { runVirtualShellOn } from "./executor";
import type { ShellOptions, ShellResult } from "./types";

export * from "./types";
export { parseCommandLine, PARSE_ERRORS } from "./parser";
export { runShellBuiltin, COMMANDS, commandNotFound } from "./builtins";
export { runExtendedCommand } from "./extended";
export { SHELL_HELP } from "./shellHelp";
export { FULL_HELP } from "./commands/help";
export { CURL_USAGE } from "./commands/curl";
export { runVirtualShellOn, READ_ONLY_TARGET, TOO_MANY_COMMANDS, timeLimitReached } from "./executor";
export { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE } from "./helpers";
export { SESSION_CHANGED, type ShellView, type ShellFileSystem } from "./view";
export { createHttpTransport } from "./net";
export {
  runShellCommand,
  readWorkspaceFile,
  writeWorkspaceFile,
  appendWorkspaceFile,
  createEntryPoints,
  type EntryPoints,
  type ReadAnswer,
  type WriteAnswer,
  type ShellCommandOptions,
} from "./entry";

/** Runs one command line in the page's virtual shell over the page-wide file system. */
export function runVirtualShell(line: string, options: ShellOptions = {}): Promise<ShellResult> {
  return runVirtualShellOn(vfs, line, options);
}
