import { expect } from "vitest";
import { contextFor, type ShellCommand } from "../command";

/** Runs one command on standard input alone (no files, no dispatch) and answers its stdout. */
export async function runOnStdin(command: ShellCommand, args: string[], stdin: string): Promise<string> {
  const answer = await command.run(
    contextFor(command, {
      name: command.name,
      args,
      stdin,
      options: {},
      view: undefined as never,
      dispatch: () => Promise.reject(new Error("no dispatch")),
    }),
  );
  expect(answer.stderr).toBe("");
  return answer.stdout;
}
