// The agent loop in the chat: a reply with a command starts it, its commands run (in a room
// others may write into, only once the user said Run), their states show on the reply's
// card, and a loop's failure shows as an error. The follow-ups are followUps.ts'.

import type { runAgentLoop } from "../../agent/loop/agentLoop";
import type {
  AgentLoopCallbacks,
  AgentLoopOptions,
  CommandResult,
  LoopEnvironment,
  ReplyMessage,
} from "../../agent/loop/agentLoop";
import type { MessageQueueStore } from "../../agent/loop/messageQueue";
import { messageOf } from "../../foundation/errors";
import type { ShellResult } from "../../shell/types";
import { errorText, type ErrorDetails } from "../api/errorDetails";
import type { ChatMessage } from "../model/chatMessage";
import type {
  AgentCommandState,
  ChatTurnsEnv,
  ChatTurnsState,
  FollowUpAnswer,
  TurnSession,
  TurnSettings,
} from "./turnState";
import type { ChatLog } from "./storedJson";
import { COMMAND_DECLINED, LOOP_STOPPED_PREFIX } from "./turnTexts";

export interface AgentTurnContext {
  env: Pick<ChatTurnsEnv, "settings" | "agentTools" | "runShellCommand" | "clock">;
  session: TurnSession;
  log: ChatLog;
  runLoop: typeof runAgentLoop;
  queue: MessageQueueStore;
  state(): ChatTurnsState;
  set(patch: Partial<ChatTurnsState>): void;
  now(): number;
  iso(): string;
  guard(): () => boolean;
  isDeleted(roomId: string): boolean;
  isCloud(settings: TurnSettings): boolean;
  isCurrentRoom(roomId: string): boolean;
  rememberFacts(roomId: string): void;
  isSharedRoom(roomId: string): boolean;
  append(roomId: string, message: ChatMessage): void;
  submitSystemMessage(roomId: string, text: string, queued: string[]): Promise<FollowUpAnswer>;
  /** A loop's failure, through the turns' own entry (which shows it with `onLoopError`). */
  reportLoopError(roomId: string, error: unknown): void;
}

function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : messageOf(value);
}

export class AgentTurn {
  private decide: ((run: boolean) => void) | null = null;

  constructor(private readonly ctx: AgentTurnContext) {}

  startLoop(roomId: string, reply: ChatMessage): void {
    const ok = this.ctx.guard();
    const settings = this.ctx.env.settings();
    this.ctx.rememberFacts(roomId);
    const callbacks: AgentLoopCallbacks = {
      submitSystemMessage: (room, text, queued) => this.ctx.submitSystemMessage(room, text, queued),
      onLoopError: (room, error) => this.ctx.reportLoopError(room, error),
      onCommandStart: (command, info) => this.onCommandStart(command, info),
      onCommandResult: (command, result, info) => this.onCommandResult(command, result, info),
      onLoopStart: () =>
        this.ctx.set({ loopRooms: [...this.ctx.state().loopRooms.filter((r) => r !== roomId), roomId] }),
      onLoopEnd: () => this.ctx.set({ loopRooms: this.ctx.state().loopRooms.filter((r) => r !== roomId) }),
    };
    const options: AgentLoopOptions = {
      maxDepth: settings.agentMaxDepth,
      isEnabled: () => ok() && this.ctx.env.agentTools() && !this.ctx.isDeleted(roomId),
    };
    const environment: Partial<LoopEnvironment> = {
      runShellCommand: (line) => this.runCommand(roomId, line),
      now: () => this.ctx.now(),
      sleep: (ms) => new Promise((resolve) => this.ctx.env.clock.setTimeout(resolve, ms)),
      queue: this.ctx.queue,
    };
    void this.ctx.runLoop(roomId, { content: reply.content, jobId: reply.jobId }, callbacks, options, environment);
  }

  /** Runs a command of the loop; in a shared room only once the user said Run. */
  private async runCommand(roomId: string, line: string): Promise<ShellResult> {
    const ownModel = !this.ctx.isCloud(this.ctx.env.settings());
    if (!ownModel && this.ctx.isSharedRoom(roomId)) {
      const run = await this.askToRun(roomId, line);
      if (!run) return { stdout: "", stderr: COMMAND_DECLINED, exitCode: 1 };
    }
    return this.ctx.env.runShellCommand(line);
  }

  private askToRun(roomId: string, command: string): Promise<boolean> {
    // One command waits at a time: an older question still open counts as declined.
    this.decide?.(false);
    return new Promise<boolean>((resolve) => {
      const decide = (run: boolean) => {
        if (this.decide !== decide) return;
        this.decide = null;
        this.ctx.set({ pendingCommand: null });
        resolve(run);
      };
      this.decide = decide;
      this.ctx.set({ pendingCommand: { roomId, command } });
    });
  }

  /** The user's answer to the held command: Run (true) or Skip (false). */
  answerPendingCommand(run: boolean): void {
    this.decide?.(run);
  }

  onLoopError(roomId: string, error: unknown): void {
    if (!this.ctx.session.isCurrentSession() || !this.ctx.isCurrentRoom(roomId)) return;
    const details = (error as { errorDetails?: ErrorDetails } | null)?.errorDetails;
    this.ctx.append(roomId, {
      role: "error",
      content: LOOP_STOPPED_PREFIX + errorText(error),
      ...(details ? { errorDetails: details } : {}),
      createdAt: this.ctx.iso(),
      jobId: `agent-error-${this.ctx.now()}`,
    });
  }

  private setCommandState(command: string, info: ReplyMessage | undefined, value: AgentCommandState): void {
    const states = { ...this.ctx.state().commandStates, [command]: value };
    const jobId = info?.jobId;
    if (typeof jobId === "string" && jobId !== "") states[jobId] = value;
    this.ctx.set({ commandStates: states });
  }

  onCommandStart(command: string, info?: ReplyMessage): void {
    this.ctx.log.log("[AgentLoop] Command started:", command);
    this.setCommandState(command, info, { status: "running", command });
  }

  onCommandResult(command: string, result: Partial<CommandResult>, info?: ReplyMessage): void {
    this.ctx.log.log("[AgentLoop] Command result:", command);
    const output = result.output || textOf(result.stdout) || textOf(result.stderr) || "";
    this.setCommandState(command, info, {
      status: "completed",
      command,
      output,
      exitCode: typeof result.exitCode === "number" ? result.exitCode : 0,
    });
  }
}
