import { messageOf } from "../../foundation/errors";
// Runs the command of a model reply, sends its output back as the room's follow-up and goes
// on with the model's answer, until an answer holds no command, the command limit is met,
// the model keeps writing malformed commands, or a follow-up fails. The shell runner, the
// clock and the pause are passed in so the loop is tested on fake timers.
import { runShellCommand as pageRunShellCommand, type ShellCommandOptions } from "../workspaceRouter";
import type { ShellResult } from "../../shell/types";
import { parseExecBlocks } from "../grammar/execGrammar";
import { agentMaxDepthOf } from "../settings";
import { BATCHED, MessageQueue, takeAll, takeNext, type MessageQueueStore, type QueuedInput } from "./messageQueue";

export const SYNTAX_REPORT_PREFIX = "[command syntax error; no command executed, no files changed] ";
export const SYNTAX_REPORT_SUFFIX =
  "\nReissue one complete command. For multiline code use a fenced block whose opening line is ```exec and closing line is ```. Do not guess that a write succeeded.";
export const EMPTY_SUCCESS = "(command completed successfully with no output)";
export const CLIP_NOTICE =
  "\n[stdout clipped for this message; saved file contents are not truncated. Use head/tail or check for focused diagnostics.]\n";
export const STDERR_MARKER = "[stderr] ";
export const RUN_FAILURE_PREFIX = "Error executing command: ";
export const MALFORMED_REPLIES_ERROR =
  "The model repeatedly returned malformed commands; no command was executed for those attempts.";
export const EMPTY_FOLLOW_UP_ERROR = "The model returned an empty follow-up.";

/** Every command takes at least this long as the loop sees it. */
export const MIN_COMMAND_MS = 500;
/** Output longer than this is clipped to its head and tail. */
export const OUTPUT_CLIP_LIMIT = 16_000;
export const OUTPUT_CLIP_HEAD = 12_000;
export const OUTPUT_CLIP_TAIL = 4_000;
/** The third malformed reply of a loop ends it. */
export const MALFORMED_REPLY_LIMIT = 3;

export const emptyFailure = (code: number): string => `(command failed with exit code ${code})`;
export const exitCodeHeader = (code: number): string => `[exit code: ${code}]\n`;
export const depthLimitNotice = (limit: number): string =>
  `[System: Command execution limit reached (${limit} command attempts, including syntax repairs). You cannot execute more commands in this turn. Please summarize what you've found so far and let the user know if additional commands would be needed to complete the task.]`;
export const syntaxReport = (errors: string): string => SYNTAX_REPORT_PREFIX + errors + SYNTAX_REPORT_SUFFIX;

export interface ExecOutcome {
  /** Null for a syntax report. */
  command: string | null;
  output: string;
  exitCode: number;
  formatError?: true;
}

/** What `onCommandResult` receives: the shell's answer plus the text that went to the model. */
export type CommandResult = ShellResult & { output: string; command: string };

/** The model's answer: its text, or a record carrying it (the chat page adds the job id). */
export type AgentReply = string | { content?: unknown; jobId?: unknown; [key: string]: unknown };
/** The reply record handed to the command callbacks; empty when the reply was bare text. */
export type ReplyMessage = Exclude<AgentReply, string>;

export type ShellRunner = (line: string, options?: ShellCommandOptions) => Promise<ShellResult>;

export interface LoopEnvironment {
  runShellCommand: ShellRunner;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  /** The rooms' queues of texts typed while a loop runs: the chat page hands in its own. */
  queue: MessageQueueStore;
}

const pageEnvironment: LoopEnvironment = {
  runShellCommand: pageRunShellCommand,
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  queue: MessageQueue,
};

function environmentOf(overrides: Partial<LoopEnvironment> | undefined): LoopEnvironment {
  return { ...pageEnvironment, ...overrides };
}

export interface ExecCallbacks {
  onCommandStart?: (command: string) => void;
  onCommandResult?: (command: string, result: CommandResult) => void;
}

export interface AgentLoopCallbacks {
  submitSystemMessage: (roomId: string, text: string, queued: string[]) => Promise<AgentReply | null | undefined>;
  onLoopStart?: () => void;
  onLoopEnd?: () => void;
  onCommandStart?: (command: string, reply: ReplyMessage) => void;
  onCommandResult?: (command: string, result: CommandResult, reply: ReplyMessage) => void;
  onDepthLimitHit?: (depth: number) => void;
  onLoopError?: (roomId: string, error: Error) => void;
}

export interface AgentLoopOptions {
  /** The command limit; a setting's text is read as its number, and absent or 0 means 5. */
  maxDepth?: unknown;
  /** Asked before each pass and before each follow-up; absent means always enabled. */
  isEnabled?: () => boolean;
}

function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (Array.isArray(value)) return value.join("\n");
  return typeof value === "string" ? value : String(value);
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}
function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/**
 * Keeps the head and the tail of a long output. A cut that would fall between the two
 * halves of a surrogate pair moves one unit inward, so the model never gets half a character.
 */
export function clipOutput(text: string): string {
  if (text.length <= OUTPUT_CLIP_LIMIT) return text;
  let headEnd = OUTPUT_CLIP_HEAD;
  if (isHighSurrogate(text.charCodeAt(headEnd - 1)) && isLowSurrogate(text.charCodeAt(headEnd))) headEnd--;
  let tailStart = text.length - OUTPUT_CLIP_TAIL;
  if (isLowSurrogate(text.charCodeAt(tailStart)) && isHighSurrogate(text.charCodeAt(tailStart - 1))) tailStart++;
  return text.slice(0, headEnd) + CLIP_NOTICE + text.slice(tailStart);
}

/** The text the model reads for one finished command. */
export function formatCommandOutput(result: Partial<ShellResult> | null | undefined): string {
  const exitCode = result?.exitCode as number;
  let text = textOf(result?.stdout);
  const stderr = textOf(result?.stderr);
  if (stderr !== "") text += (text !== "" ? "\n" : "") + STDERR_MARKER + stderr;
  if (text.trim() === "") text = exitCode === 0 ? EMPTY_SUCCESS : emptyFailure(exitCode);
  return exitCodeHeader(exitCode) + clipOutput(text);
}

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(messageOf(error));
}

/** Runs the reply's command, or reports its syntax; nothing when the reply holds no command. */
export async function executeExecBlock(
  reply: unknown,
  callbacks: ExecCallbacks = {},
  environment?: Partial<LoopEnvironment>,
): Promise<ExecOutcome | undefined> {
  const { blocks, errors } = parseExecBlocks(reply);
  if (errors.length > 0) {
    return { command: null, exitCode: 2, formatError: true, output: syntaxReport(errors.join(" ")) };
  }
  const command = blocks[0]?.command;
  if (command === undefined) return undefined;

  const { runShellCommand, now, sleep } = environmentOf(environment);
  callbacks.onCommandStart?.(command);
  console.log("[AgentLoop] Executing command:", command);
  const started = now();
  const keepFloor = async () => {
    const elapsed = now() - started;
    if (elapsed < MIN_COMMAND_MS) await sleep(MIN_COMMAND_MS - elapsed);
  };

  let result: ShellResult;
  try {
    result = await runShellCommand(command);
  } catch (error) {
    await keepFloor();
    console.error("[AgentLoop] Execution error:", error);
    // A thrown message can be as long as any output, so it is held to the same bound.
    const text = clipOutput(RUN_FAILURE_PREFIX + messageOf(error));
    callbacks.onCommandResult?.(command, { stdout: "", stderr: text, output: text, exitCode: 1, command });
    return { command, output: text, exitCode: 1 };
  }
  await keepFloor();
  const output = formatCommandOutput(result);
  console.log("[AgentLoop] Command result:", result?.exitCode, `${output.length} chars`);
  callbacks.onCommandResult?.(command, { ...result, output, command });
  return { command, output, exitCode: result?.exitCode };
}

function replyText(reply: unknown): string {
  if (typeof reply === "string") return reply;
  if (reply && typeof reply === "object" && typeof (reply as { content?: unknown }).content === "string") {
    return (reply as { content: string }).content;
  }
  return "";
}

function replyMessage(reply: unknown): ReplyMessage {
  return reply && typeof reply === "object" ? (reply as ReplyMessage) : {};
}

function isEmptyAnswer(answer: unknown): boolean {
  if (answer === undefined || answer === null || answer === "") return true;
  return typeof answer === "object" && !(answer as { content?: unknown }).content;
}

function settleBatched(entries: QueuedInput[]): void {
  for (const entry of entries) entry.resolve(BATCHED);
}

/**
 * The agent loop of one room. Resolves when the loop has ended; every failure is reported
 * through `onLoopError`, never thrown.
 */
export async function runAgentLoop(
  roomId: string,
  reply: AgentReply,
  callbacks: AgentLoopCallbacks,
  options: AgentLoopOptions = {},
  environment?: Partial<LoopEnvironment>,
): Promise<void> {
  const limit = agentMaxDepthOf(options.maxDepth);
  // The loop holds on to its own state, so a room forgotten meanwhile still ends cleanly.
  const state = environmentOf(environment).queue.getRoom(roomId);
  if (state.running) {
    console.warn("[AgentLoop] Loop already running for room", roomId, "— skipping");
    return;
  }
  state.running = true;
  state.depth = 0;
  const enabled = () => !options.isEnabled || options.isEnabled();
  const loopError = (error: unknown) => {
    try {
      callbacks.onLoopError?.(roomId, asError(error));
    } catch (thrown) {
      console.error("[AgentLoop] onLoopError failed:", thrown);
    }
  };

  try {
    callbacks.onLoopStart?.();
    let current: unknown = reply;
    let malformed = 0;
    while (state.depth < limit && enabled()) {
      console.log("[AgentLoop] Loop iteration", state.depth + 1, "of", limit);
      const message = replyMessage(current);
      const outcome = await executeExecBlock(
        replyText(current),
        {
          onCommandStart: callbacks.onCommandStart && ((command) => callbacks.onCommandStart?.(command, message)),
          onCommandResult:
            callbacks.onCommandResult && ((command, result) => callbacks.onCommandResult?.(command, result, message)),
        },
        environment,
      );
      if (!outcome) {
        console.log("[AgentLoop] No commands found, loop complete at depth", state.depth);
        break;
      }
      if (outcome.formatError && ++malformed >= MALFORMED_REPLY_LIMIT) {
        loopError(new Error(MALFORMED_REPLIES_ERROR));
        break;
      }
      state.depth++;
      if (!enabled()) break;

      const taken = takeAll(state);
      const queued = taken.map((entry) => entry.message);
      if (state.depth >= limit) {
        console.log("[AgentLoop] Depth limit reached at", state.depth);
        callbacks.onDepthLimitHit?.(state.depth);
        try {
          await callbacks.submitSystemMessage(roomId, outcome.output + "\n\n" + depthLimitNotice(limit), queued);
        } catch (error) {
          console.error("[AgentLoop] Failed to submit depth limit message:", error);
          loopError(error);
        } finally {
          settleBatched(taken);
        }
        break;
      }

      let answer: unknown;
      try {
        answer = await callbacks.submitSystemMessage(roomId, outcome.output, queued);
      } catch (error) {
        console.error("[AgentLoop] Failed to submit system message:", error);
        loopError(error);
        break;
      } finally {
        settleBatched(taken);
      }
      if (isEmptyAnswer(answer)) {
        console.warn("[AgentLoop] submitSystemMessage returned empty response, stopping loop");
        loopError(new Error(EMPTY_FOLLOW_UP_ERROR));
        break;
      }
      console.log("[AgentLoop] LLM responded with", replyText(answer).length, "chars");
      current = answer;
    }
  } catch (error) {
    // A callback of the page threw; the loop still ends through the same door.
    console.error("[AgentLoop] Loop failed:", error);
    loopError(error);
  } finally {
    state.running = false;
    state.depth = 0;
    try {
      callbacks.onLoopEnd?.();
    } catch (error) {
      console.error("[AgentLoop] onLoopEnd failed:", error);
    }
    takeNext(roomId, state);
  }
}
