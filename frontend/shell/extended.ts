import type { ShellCommand } from "./command";
import { basename } from "./commands/basename";
import { cp } from "./commands/cp";
import { cut } from "./commands/cut";
import { diff } from "./commands/diff";
import { dirname } from "./commands/dirname";
import { du } from "./commands/du";
import { mv } from "./commands/mv";
import { stat } from "./commands/stat";
import { tr } from "./commands/tr";
import { failure } from "./helpers";
import type { ShellOptions, ShellResult } from "./types";
import type { ShellView } from "./view";
import { messageOf } from "../foundation/errors";

const EXTENDED = new Map<string, ShellCommand>(
  [cp, mv, stat, du, basename, dirname, cut, tr, diff].map((command) => [command.name, command]),
);

/** diff keeps 1 for "the files differ", so its own failures are 2, as POSIX diff does. */
const failureCode = (name: string) => (name === "diff" ? 2 : 1);

/**
 * The commands that answer their own failures, prefixed with their name. Answers nothing for
 * any other name so the main table can take over.
 */
export async function runExtendedCommand(
  name: string,
  args: string[],
  stdin: string,
  view: ShellView,
): Promise<ShellResult | undefined> {
  const command = EXTENDED.get(name);
  if (!command) return undefined;
  const options: ShellOptions = {};
  try {
    return await command.run({
      name,
      args,
      stdin,
      options,
      view,
      dispatch: () => Promise.reject(new Error("not available")),
    });
  } catch (error) {
    return failure(`${name}: ${messageOf(error)}`, failureCode(name));
  }
}
