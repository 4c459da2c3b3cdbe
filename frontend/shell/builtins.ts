import type { ShellCommand } from "./command";
import { base64 } from "./commands/base64";
import { busybox } from "./commands/busybox";
import { cat } from "./commands/cat";
import { cd } from "./commands/cd";
import { clear } from "./commands/clear";
import { cmp } from "./commands/cmp";
import { beautify, check, edit, format } from "./commands/codeTools";
import { curl } from "./commands/curl";
import { date } from "./commands/date";
import { echo } from "./commands/echo";
import { falseCommand } from "./commands/false";
import { find } from "./commands/find";
import { grep } from "./commands/grep";
import { head } from "./commands/head";
import { help } from "./commands/help";
import { ls } from "./commands/ls";
import { mkdir } from "./commands/mkdir";
import { printf } from "./commands/printf";
import { pwd } from "./commands/pwd";
import { realpath } from "./commands/realpath";
import { rm } from "./commands/rm";
import { rmdir } from "./commands/rmdir";
import { sed } from "./commands/sed";
import { sha256sum } from "./commands/sha256sum";
import { sleep } from "./commands/sleep";
import { sort } from "./commands/sort";
import { tail } from "./commands/tail";
import { tee } from "./commands/tee";
import { touch } from "./commands/touch";
import { trueCommand } from "./commands/true";
import { uname } from "./commands/uname";
import { uniq } from "./commands/uniq";
import { wc } from "./commands/wc";
import { whoami } from "./commands/whoami";
import { runExtendedCommand } from "./extended";
import type { ShellOptions, ShellResult } from "./types";
import type { ShellView } from "./view";

/** The command table; the extended commands (cp, mv, stat, …) are asked before it. */
export const COMMANDS: ReadonlyMap<string, ShellCommand> = new Map(
  [
    busybox, help, sleep, trueCommand, falseCommand, pwd, cd, whoami, date, uname, clear, echo, printf,
    cat, ls, rmdir, touch, mkdir, rm, tee, head, tail, wc, grep, sed, find, sort, uniq, realpath, cmp,
    base64, sha256sum, check, format, beautify, edit, curl,
  ].map((command) => [command.name, command]),
);

export const commandNotFound = (name: string) => `${name}: command not found. Use help for available commands.`;

/** Runs one command. Failures of the table's commands are thrown as their messages. */
export async function runShellBuiltin(
  name: string,
  args: string[],
  stdin: string,
  options: ShellOptions,
  view: ShellView,
): Promise<ShellResult> {
  const extended = await runExtendedCommand(name, args, stdin, view);
  if (extended) return extended;
  const command = COMMANDS.get(name);
  if (!command) return { stdout: "", stderr: commandNotFound(name), exitCode: 127 };
  return command.run({
    name,
    args,
    stdin,
    options,
    view,
    dispatch: (next, nextArgs, nextStdin) => runShellBuiltin(next, nextArgs, nextStdin, options, view),
  });
}
