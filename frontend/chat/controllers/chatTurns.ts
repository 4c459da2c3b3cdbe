// The chat page's turns, without React: the front door over the turn modules
// (turnsAssembly.ts makes them, in dependency order): sending a typed message as a job
// (with the Economy fallback when the balance runs out) or to the own model, the queue of
// texts typed while a reply is pending, retry, one job poller, and the agent loop and its
// follow-ups. The session controller holds the shown messages, the pending jobs and the
// tier choices; everything that waits takes its clock and fetch from `env`, so the 2- and
// 5-minute paths run under fake timers. Each method hands over to the module that owns it.
import type { CommandResult, ReplyMessage } from "../../agent/loop/agentLoop";
import type { JobRequest } from "../api/jobs";
import type { Answer } from "../api/service";
import type { ChatMessage } from "../model/chatMessage";
import type { SendOptions } from "./sendTurn";
import type { Store } from "./store";
import { assembleTurns, type TurnModules } from "./turnsAssembly";
import type { ChatTurnsEnv, ChatTurnsState, DebugFlags, FollowUpAnswer } from "./turnState";

export * from "./turnTexts";
export { pendingFromJob } from "./jobRecords";
export { createDebugFlags } from "./turnState";
export type * from "./turnState";

export class ChatTurnsController {
  private readonly m: TurnModules;
  /** The turns' record; its modules are its only writers. */
  readonly store: Store<ChatTurnsState>;
  /** The debug switches, a store of their own: the panel, the session and the turns read them. */
  readonly debugFlags: Store<DebugFlags>;

  constructor(env: ChatTurnsEnv) {
    this.m = assembleTurns(env, { onLoopError: (roomId, error) => this.onLoopError(roomId, error) });
    this.store = this.m.store;
    this.debugFlags = this.m.scope.debugFlags;
  }

  // ---- state ----

  get state(): ChatTurnsState {
    return this.store.get();
  }

  /** The debug switches as they are now. */
  get debug(): Readonly<DebugFlags> {
    return this.debugFlags.get();
  }

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  getSnapshot = (): ChatTurnsState => this.store.get();

  /** The debug panel's switches and the debug commands. */
  setDebugFlags(patch: Partial<DebugFlags>): void {
    this.debugFlags.set(patch);
  }

  /** The view took the retry's text into its input. */
  setInputText(text: string): void {
    this.store.set({ inputText: text });
  }

  /**
   * Whether other people can write into the room, and so into what the model
   * reads (see `mustAskToRun`). A room never seen open counts as shared.
   */
  isSharedRoom(roomId: string): boolean {
    return this.m.scope.isSharedRoom(roomId);
  }

  // ---- sending (sendTurn.ts, cloudTurn.ts) ----

  /**
   * Sends the job and answers the service's response; one Economy resend when
   * the balance ran out. Throws when the session or the room went stale.
   */
  submitJob(request: JobRequest, roomId: string): Promise<Answer> {
    return this.m.cloud.submitJob(request, roomId);
  }

  /** One typed message (the send button, a retry, a queued text handed back). */
  handleSend(text: string, options: SendOptions = {}): Promise<void> {
    return this.m.send.handleSend(text, options);
  }

  // ---- retry (retryTurn.ts) ----

  /** Re-sends after a failure or a time-out; `jobId` names the job it replaces. */
  retryMessage(text?: string | null, jobId?: string | null): void {
    this.m.retry.retryMessage(text, jobId);
  }

  /** The Retry of one message: its own text and its own job, never the newest failure's. */
  retry(message: ChatMessage): void {
    this.m.retry.retry(message);
  }

  /** The soft-timeout's Retry: the slow message itself, never a text queued behind it. */
  retryPending(): void {
    this.m.retry.retryPending();
  }

  // ---- polling (jobPoller.ts) ----

  /** Whether a job poll runs for the room (the view's debug panel and tests). */
  isPolling(roomId: string): string | null {
    return this.m.poller.isPolling(roomId);
  }

  /** Follows a job until it ends; one poll per room, its ticks one after another. */
  pollJob(jobId: string, roomId: string, options: { remember: boolean } = { remember: false }): void {
    this.m.poller.pollJob(jobId, roomId, options);
  }

  // ---- the agent loop (agentTurn.ts, followUps.ts) ----

  /** The user's answer to the held command: Run (true) or Skip (false). */
  answerPendingCommand(run: boolean): void {
    this.m.agent.answerPendingCommand(run);
  }

  /** The agent loop's follow-up: the command's output to the model, and the model's answer. */
  submitSystemMessage(roomId: string, text: string, queued: string[] = []): Promise<FollowUpAnswer> {
    return this.m.followUps.submit(roomId, text, queued);
  }

  onLoopError(roomId: string, error: unknown): void {
    this.m.agent.onLoopError(roomId, error);
  }

  onCommandStart(command: string, info?: ReplyMessage): void {
    this.m.agent.onCommandStart(command, info);
  }

  onCommandResult(command: string, result: Partial<CommandResult>, info?: ReplyMessage): void {
    this.m.agent.onCommandResult(command, result, info);
  }

  // ---- the session's job port ----

  /** The room was removed here: its poll, its queued texts and a command it held go. */
  stopRoom(roomId: string): void {
    this.m.poller.stopRoom(roomId);
    if (this.state.pendingCommand?.roomId === roomId) this.answerPendingCommand(false);
    this.m.queue.removeRoom(roomId);
  }

  /** The page was reset (or closed): every poll, queue and record of this page goes. */
  stopAll(): void {
    this.m.scope.reset();
    this.m.poller.stopAll();
    this.answerPendingCommand(false);
    this.m.queue.clear();
    this.store.set({
      commandStates: {},
      pendingCommand: null,
      lastSentText: "",
      lastSubmittedJobId: null,
      inputText: "",
      heldTexts: [],
    });
  }
}
