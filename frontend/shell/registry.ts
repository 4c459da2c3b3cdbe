// The command table: every command of the shell, once, in the order the help lists them.
import { messageOf } from "../foundation/errors";
import { CommandFailure, contextFor, type ShellCommand } from "./command";
import { base64 } from "./commands/base64";
import { basename } from "./commands/basename";
import { busybox } from "./commands/busybox";
import { cat } from "./commands/cat";
import { cd } from "./commands/cd";
import { clear } from "./commands/clear";
import { cmp } from "./commands/cmp";
import { beautify, check, edit, format } from "./commands/codeTools";
import { cp } from "./commands/cp";
import { curl } from "./commands/curl";
import { cut } from "./commands/cut";
import { date } from "./commands/date";
import { diff } from "./commands/diff";
import { dirname } from "./commands/dirname";
import { du } from "./commands/du";
import { echo } from "./commands/echo";
import { falseCommand } from "./commands/false";
import { find } from "./commands/find";
import { grep } from "./commands/grep";
import { head } from "./commands/head";
import { help } from "./commands/help";
import { ls } from "./commands/ls";
import { mkdir } from "./commands/mkdir";
import { mv } from "./commands/mv";
import { printf } from "./commands/printf";
import { pwd } from "./commands/pwd";
import { realpath } from "./commands/realpath";
import { rm } from "./commands/rm";
import { rmdir } from "./commands/rmdir";
import { sed } from "./commands/sed";
import { sha256sum } from "./commands/sha256sum";
import { sleep } from "./commands/sleep";
import { sort } from "./commands/sort";
import { stat } from "./commands/stat";
import { tail } from "./commands/tail";
import { tee } from "./commands/tee";
import { touch } from "./commands/touch";
import { tr } from "./commands/tr";
import { trueCommand } from "./commands/true";
import { uname } from "./commands/uname";
import { uniq } from "./commands/uniq";
import { wc } from "./commands/wc";
import { whoami } from "./commands/whoami";
import { fullHelpText, shellHelpText } from "./shellHelp";
import type { ShellOptions, ShellResult } from "./types";
import type { ShellView } from "./view";

export const COMMAND_TABLE: readonly ShellCommand[] = [
  pwd,
  ls,
  cd,
  mkdir,
  rmdir,
  touch,
  rm,
  cat,
  echo,
  printf,
  tee,
  grep,
  find,
  head,
  tail,
  wc,
  sed,
  sha256sum,
  sort,
  uniq,
  trueCommand,
  falseCommand,
  clear,
  whoami,
  date,
  uname,
  help,
  busybox,
  sleep,
  cp,
  mv,
  stat,
  du,
  basename,
  dirname,
  cut,
  tr,
  diff,
  check,
  format,
  beautify,
  edit,
  base64,
  cmp,
  realpath,
  curl,
];

const BY_NAME: ReadonlyMap<string, ShellCommand> = new Map(COMMAND_TABLE.map((command) => [command.name, command]));

/** The shell's capability text; the system prompt embeds it, `help` searches it. */
export const SHELL_HELP = shellHelpText(COMMAND_TABLE);
/** What `help` and a bare `busybox` print. */
export const FULL_HELP = fullHelpText(COMMAND_TABLE);

export const commandNotFound = (name: string) => `${name}: command not found. Use help for available commands.`;

/** Runs one command of the table. Never throws: a failure is answered with its exit code. */
export async function runTableCommand(
  name: string,
  args: string[],
  stdin: string,
  options: ShellOptions,
  view: ShellView,
): Promise<ShellResult> {
  const command = BY_NAME.get(name);
  if (!command) return { stdout: "", stderr: commandNotFound(name), exitCode: 127 };
  try {
    const context = contextFor(command, {
      name,
      args,
      stdin,
      options,
      view,
      commands: COMMAND_TABLE,
      dispatch: (next, nextArgs, nextStdin) => runTableCommand(next, nextArgs, nextStdin, options, view),
    });
    return await command.run(context);
  } catch (error) {
    const message = messageOf(error);
    return {
      stdout: "",
      stderr: command.namesFailures ? `${name}: ${message}` : message,
      exitCode: error instanceof CommandFailure ? error.exitCode : (command.failureExitCode ?? 1),
    };
  }
}
