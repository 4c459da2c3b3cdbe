import { readOptions, type OptionSpec, type ParsedOptions } from "./options";
import type { ShellOptions, ShellResult } from "./types";
import type { ShellView } from "./view";

export interface CommandContext {
  name: string;
  /** The words after the command's name, as typed. */
  args: string[];
  /** The words read with the command's `options` (without options: every word an operand). */
  opts: ParsedOptions;
  stdin: string;
  options: ShellOptions;
  view: ShellView;
  /** The command table, for the commands that describe or run the others (help, busybox). */
  commands: readonly ShellCommand[];
  /** Runs another command as if it had been typed (what `busybox NAME` needs). */
  dispatch(name: string, args: string[], stdin: string): Promise<ShellResult>;
}

/** How the help texts show a command. */
export interface CommandHelp {
  /** Named on the "Commands:" line and by `busybox --list` (default yes). */
  listed?: boolean;
  /** A usage line of its own, printed after the capability list by `help`. */
  usage?: string;
}

/**
 * One command of the shell: its options, its help, its messages and its behaviour live in
 * its module, and the command table lists it once.
 */
export interface ShellCommand {
  readonly name: string;
  readonly help?: CommandHelp;
  /** The options it takes; the table reads them before `run` (see `readOptions`). */
  readonly options?: OptionSpec;
  /** Whether its failures are shown after its name ("cp: …"), as the file utilities do. */
  readonly namesFailures?: boolean;
  /** The exit code of a failure that does not carry its own (default 1). */
  readonly failureExitCode?: number;
  /** Answers its result, or throws its failure (a `CommandFailure` or any error). */
  run(context: CommandContext): Promise<ShellResult> | ShellResult;
}

/** A command's failure with the exit code it ends with. */
export class CommandFailure extends Error {
  constructor(
    message: string,
    readonly exitCode = 1,
  ) {
    super(message);
  }
}

/**
 * The context a command runs with: the words read with its options, and the table (none
 * outside it, as in a test that runs one command).
 */
export function contextFor(
  command: ShellCommand,
  base: Omit<CommandContext, "opts" | "commands"> & { commands?: readonly ShellCommand[] },
): CommandContext {
  const opts: ParsedOptions = command.options
    ? readOptions(base.args, command.options)
    : { flags: new Set(), values: new Map(), sequence: [], operands: [...base.args] };
  return { ...base, opts, commands: base.commands ?? [] };
}
