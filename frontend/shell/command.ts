import type { ShellOptions, ShellResult } from "./types";
import type { ShellView } from "./view";

export interface CommandContext {
  name: string;
  args: string[];
  stdin: string;
  options: ShellOptions;
  view: ShellView;
  /** Runs another command as if it had been typed (what `busybox NAME` needs). */
  dispatch(name: string, args: string[], stdin: string): Promise<ShellResult>;
}

/** One command of the shell: its options, its messages and its behaviour live in its module. */
export interface ShellCommand {
  readonly name: string;
  run(context: CommandContext): Promise<ShellResult> | ShellResult;
}

/**
 * A name the shell reserves for a command that is not built yet: it fails plainly rather
 * than pretending to succeed.
 */
export function notAvailableYet(name: string): ShellCommand {
  return {
    name,
    run() {
      throw new Error(`${name}: not available yet`);
    },
  };
}
