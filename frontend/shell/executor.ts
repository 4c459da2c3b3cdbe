import { runTableCommand } from "./registry";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE } from "./helpers";
import { parseCommandLine } from "./parser";
import { READ_ONLY_REFUSED, SESSION_CHANGED } from "../vfs/constants";
import type { ParsedCommand, ShellOptions, ShellResult } from "./types";
import { absolute, guardedView, valueOf, type ShellFileSystem, type ShellSaveBatch, type ShellView } from "./view";
import { messageOf } from "../foundation/errors";

export const MAX_COMMANDS_PER_LINE = 10_000;
export const TOO_MANY_COMMANDS = "shell: too many commands in one line";
export const DEFAULT_TIME_BUDGET_SECONDS = 300;
export const timeLimitReached = (seconds: number) => `shell: time limit of ${seconds} s reached`;

const TIMED_OUT = Symbol("timed out");
const MAX_TIMER_MS = 2 ** 31 - 1;
const TIME_BUDGET_SPENT = "time limit reached";

interface LineState {
  view: ShellView;
  generation: number;
  options: ShellOptions;
}

function checkGeneration(state: LineState): void {
  if (state.view.mounts.generation !== state.generation) throw new Error(SESSION_CHANGED);
}

async function runCommand(state: LineState, command: ParsedCommand, stdin: string): Promise<ShellResult> {
  const { view } = state;
  try {
    checkGeneration(state);
    let input = stdin;
    const outputs: Array<{ op: ">" | ">>"; path: string }> = [];
    for (const redirect of command.redirects) {
      if (redirect.op === "<<") input = redirect.text;
      else if (redirect.op === "<") input = valueOf(await view.catAsync(redirect.path));
      else {
        const target = absolute(view, redirect.path);
        if (view.mounts.owner(target)?.provider.readOnly || view.mounts.protected(target)) {
          throw new Error(READ_ONLY_REFUSED);
        }
        outputs.push({ op: redirect.op, path: redirect.path });
      }
    }

    const result = await runTableCommand(command.args[0], command.args.slice(1), input, state.options, view);
    // A command that outlived the line's budget has already been reported; it writes nothing.
    if (state.options.signal?.aborted) throw new Error(TIME_BUDGET_SPENT);
    checkGeneration(state);
    if (result.stdout.length > OUTPUT_LIMIT || result.stderr.length > OUTPUT_LIMIT) {
      throw new Error(OUTPUT_LIMIT_MESSAGE);
    }

    if (outputs.length > 0) {
      // A failed command never touches its targets: existing files keep their text.
      if (result.exitCode === 0) {
        for (let k = 0; k < outputs.length; k++) {
          const { op, path } = outputs[k];
          let text = k === outputs.length - 1 ? result.stdout : "";
          if (op === ">>" && view.exists(path)) {
            const old = valueOf(await view.catAsync(path));
            if (old.length + text.length > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
            text = old + text;
          }
          valueOf(await view.writeAsync(path, text, { createParents: false }));
        }
      }
      return { ...result, stdout: "" };
    }
    return result;
  } catch (error) {
    return { stdout: "", stderr: messageOf(error), exitCode: 1 };
  }
}

/**
 * Runs one command line over the given file system. Never throws: parse errors, command
 * failures, the time budget and a reset of the workspace mounts all end up in the answer.
 */
export async function runVirtualShellOn(
  fs: ShellFileSystem,
  line: string,
  options: ShellOptions = {},
): Promise<ShellResult> {
  let list;
  try {
    list = parseCommandLine(line);
  } catch (error) {
    return { stdout: "", stderr: "shell: " + messageOf(error), exitCode: 2 };
  }
  let commandCount = 0;
  for (const entry of list) commandCount += entry.pipeline.length;
  if (commandCount > MAX_COMMANDS_PER_LINE) return { stdout: "", stderr: TOO_MANY_COMMANDS, exitCode: 2 };

  // Storing the whole local tree after each of a thousand small writes would dominate a
  // line; its changes are stored together when it ends.
  const batch = fs.beginBatch?.();
  const { view, generation } = guardedView(fs, batch);

  const budgetSeconds = options.timeout && options.timeout > 0 ? options.timeout : DEFAULT_TIME_BUDGET_SECONDS;
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Timers overflow past 2^31 - 1 ms and would fire at once.
  const budgetMs = Math.min(budgetSeconds * 1000, MAX_TIMER_MS);
  const timedOut = new Promise<typeof TIMED_OUT>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(TIMED_OUT);
    }, budgetMs);
  });
  const state: LineState = { view, generation, options: { ...options, signal: controller.signal } };

  const stdout: string[] = [];
  const stderr: string[] = [];
  let stdoutLength = 0;
  let stderrLength = 0;
  let last = 0;
  const addError = (text: string) => {
    if (text === "") return;
    // The total is bounded like every stream; past the cap only the cap's own notice is kept.
    if (stderrLength + text.length + 1 > OUTPUT_LIMIT) text = OUTPUT_LIMIT_MESSAGE;
    stderrLength += text.length + 1;
    stderr.push(text + "\n");
  };

  let saved: ReturnType<ShellSaveBatch["end"]> | undefined;
  try {
    entries: for (const entry of list) {
      if (entry.condition === "&&" && last !== 0) continue;
      if (entry.condition === "||" && last === 0) continue;
      let pipe = "";
      for (const command of entry.pipeline) {
        const outcome = controller.signal.aborted
          ? TIMED_OUT
          : await Promise.race([runCommand(state, command, pipe), timedOut]);
        if (outcome === TIMED_OUT) {
          addError(timeLimitReached(budgetSeconds));
          last = 124;
          break entries;
        }
        addError(outcome.stderr);
        last = outcome.exitCode;
        pipe = outcome.stdout;
      }
      if (stdoutLength + pipe.length > OUTPUT_LIMIT) {
        addError(OUTPUT_LIMIT_MESSAGE);
        last = 1;
        continue;
      }
      stdoutLength += pipe.length;
      stdout.push(pipe);
    }
  } finally {
    clearTimeout(timer);
    saved = batch?.end();
  }
  // A change that could not be stored has been taken back; the line must not look successful.
  if (saved?.error !== undefined) {
    addError(saved.error);
    last = 1;
  }
  return { stdout: stdout.join(""), stderr: stderr.join(""), exitCode: last };
}
