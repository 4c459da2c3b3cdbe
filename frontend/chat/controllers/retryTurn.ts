// Retry: a failed or timed-out message sent again with its own text and its own job as
// the one it replaces (never the newest failure's, nor a text queued behind it). The text
// goes into the chat input every time, also the same text twice.

import { isLocalJobId, type ChatMessage } from "../model/chatMessage";
import { stripPromptPrefix } from "../model/reconcile";
import type { ChatClock } from "./sessionState";
import type { TurnScope } from "./turnScope";
import type { ChatTurnsState, TurnSession } from "./turnState";
import { RETRY_DELAY_MS } from "./turnTexts";

export interface RetryContext {
  scope: TurnScope;
  session: TurnSession;
  clock: ChatClock;
  state(): ChatTurnsState;
  set(patch: Partial<ChatTurnsState>): void;
  stopPoll(roomId: string): void;
  /** Sends the text again as a retry of `parentJobId` (none: a retry of nothing the service knows). */
  send(text: string, parentJobId: string | null): void;
}

export class RetryTurn {
  constructor(private readonly ctx: RetryContext) {}

  /** Re-sends after a failure or a time-out; `jobId` names the job it replaces. */
  retryMessage(text?: string | null, jobId?: string | null): void {
    const roomId = this.ctx.session.state.currentRoom;
    const sendText = typeof text === "string" && text.trim() !== "" ? text : this.ctx.state().lastSentText;
    let replaced = jobId ?? null;
    if (roomId) {
      this.ctx.stopPoll(roomId);
      const pending = this.ctx.session.state.pendingJobs[roomId];
      if (pending) {
        replaced ??= pending.jobId;
        this.ctx.scope.clearPending(roomId, pending.jobId);
      }
    }
    if (!replaced) {
      const messages = this.ctx.session.state.messages;
      for (let i = messages.length - 1; i >= 0; i--) {
        const m = messages[i];
        const failed =
          m.errorType === "job_failed" ||
          m.errorType === "job_timeout" ||
          m.status === "failed" ||
          m.status === "abandoned";
        if (failed && m.jobId) {
          replaced = m.jobId;
          break;
        }
      }
    }
    this.resend(sendText, replaced);
  }

  /**
   * The Retry of one message: its own text and its own job, never the newest
   * failure's. An error message is retried with the text of its job's user
   * message.
   */
  retry(message: ChatMessage): void {
    const roomId = this.ctx.session.state.currentRoom;
    const jobId = message.jobId ?? null;
    const source =
      message.role === "user"
        ? message
        : this.ctx.session.state.messages.find((m) => m.role === "user" && !!jobId && m.jobId === jobId);
    const text = source ? this.typedText(source) : "";
    if (roomId) {
      const pending = this.ctx.session.state.pendingJobs[roomId];
      if (pending && pending.jobId === jobId) {
        this.ctx.stopPoll(roomId);
        this.ctx.scope.clearPending(roomId, pending.jobId);
      }
    }
    this.resend(text || this.ctx.state().lastSentText, jobId && !isLocalJobId(jobId) ? jobId : null);
  }

  /** The soft-timeout's Retry: the slow message itself, never a text queued behind it. */
  retryPending(): void {
    const roomId = this.ctx.session.state.currentRoom;
    const pending = roomId ? this.ctx.session.state.pendingJobs[roomId] : undefined;
    if (!roomId || !pending) {
      this.retryMessage();
      return;
    }
    const slow = this.ctx.session.state.messages.find((m) => m.role === "user" && m.jobId === pending.jobId);
    this.ctx.stopPoll(roomId);
    this.ctx.scope.clearPending(roomId, pending.jobId);
    const text = slow ? this.typedText(slow) : this.ctx.state().lastSentText;
    this.resend(text, isLocalJobId(pending.jobId) ? null : pending.jobId);
  }

  /** What the user typed: the optimistic copy holds it as it is; the service's carries the prompt and name. */
  private typedText(message: ChatMessage): string {
    if (message.jobId && isLocalJobId(message.jobId)) return message.content.trim();
    return stripPromptPrefix(message.content, message.nickname);
  }

  private resend(text: string, parentJobId: string | null): void {
    if (!text || text.trim() === "") return;
    this.ctx.set({ lastSentText: text, inputText: text, inputSerial: this.ctx.state().inputSerial + 1 });
    const ok = this.ctx.scope.guard();
    this.ctx.clock.setTimeout(() => {
      if (!ok()) return;
      this.ctx.send(text, parentJobId);
    }, RETRY_DELAY_MS);
  }
}
