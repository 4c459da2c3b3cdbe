// The agent loop's follow-ups: a command's output goes back to the model as a "SYSTEM"
// job (or to the own model server), and the page waits for its answer within the follow-up
// limit, every wait re-checking the page and the room. What it needs of the turns is its
// context; its results go to the session's record through the session port.

import type { ByomConfig } from "../../agent/byom/client";
import { PLAIN_FOLLOW_UP_PROMPT, type SystemPromptInputs } from "../../agent/prompt/systemPrompt";
import { httpError } from "../api/errorDetails";
import { jobRequest, jobResultText, readJobStatus, readSubmission, type JobRequest, type JobStatus } from "../api/jobs";
import { readMessageList } from "../api/messages";
import { redactText } from "../api/redact";
import type { Answer } from "../api/service";
import type { ChatMessage } from "../model/chatMessage";
import { mergeMessageLists } from "../model/order";
import type { TierId } from "../model/tiers";
import type { ChatLog } from "./storedJson";
import { pendingFromJob } from "./jobRecords";
import type { ChatTurnsEnv, FollowUpAnswer, TurnSession, TurnSettings } from "./turnState";
import {
  BOT_NAME,
  EMPTY_FOLLOW_UP_REFETCHES,
  FOLLOW_UP_HISTORY_LIMIT,
  FOLLOW_UP_POLL_MS,
  FOLLOW_UP_TIMED_OUT,
  NO_JOB_ID,
  OWN_MODEL_NICKNAME,
  QUEUED_INPUT_FOOTER,
  QUEUED_INPUT_HEADER,
  ROOM_GONE,
  SYSTEM_JOB_FAILED_PREFIX,
  SYSTEM_NICKNAME,
  agentJobEnded,
  historyFailed,
} from "./turnTexts";

export interface FollowUpContext {
  env: Pick<
    ChatTurnsEnv,
    "service" | "settings" | "agentTools" | "systemPrompt" | "wrappedSystemPrompt" | "byom" | "clock"
  >;
  session: TurnSession;
  log: ChatLog;
  now(): number;
  iso(): string;
  clientId(): string;
  guard(): () => boolean;
  isDeleted(roomId: string): boolean;
  isCloud(settings: TurnSettings): boolean;
  debugMode(): boolean;
  followUpLimit(): number;
  promptInputs(settings: TurnSettings): SystemPromptInputs;
  tierOf(roomId: string | null): TierId;
  modelHint(settings: TurnSettings, tier: TierId): string | undefined;
  runnerHints(roomId: string): { runnerType?: string; runnerId?: string } | undefined;
  /** The follow-up's reply must never start a loop of its own. */
  markStarted(replyKey: string): void;
  submitJob(request: JobRequest, roomId: string): Promise<Answer>;
  clearPending(roomId: string, jobId: string): void;
  appendSystem(roomId: string, text: string): void;
  byomConfig(settings: TurnSettings): ByomConfig;
}

export class FollowUps {
  constructor(private readonly ctx: FollowUpContext) {}

  /** The agent loop's follow-up: the command's output to the model, and the model's answer. */
  async submit(roomId: string, text: string, queued: string[] = []): Promise<FollowUpAnswer> {
    const ok = this.ctx.guard();
    const stillHere = () => ok() && !this.ctx.isDeleted(roomId);
    if (!stillHere()) throw new Error(ROOM_GONE);
    if (this.ctx.debugMode()) this.ctx.appendSystem(roomId, text);
    const settings = this.ctx.env.settings();
    if (!this.ctx.isCloud(settings)) return this.ownModelFollowUp(roomId, text, queued, settings, stillHere);

    const message = text.startsWith("SYSTEM:") ? text : `SYSTEM: ${text}`;
    let prompt =
      (this.ctx.env.agentTools() ? this.ctx.env.wrappedSystemPrompt(this.ctx.promptInputs(settings)) : "") + message;
    if (queued.length > 0) {
      prompt += QUEUED_INPUT_HEADER + queued.map((entry) => `[User]: ${entry}`).join("\n") + QUEUED_INPUT_FOOTER;
    }
    const tier = this.ctx.session.state.tierChoices[roomId] ?? this.ctx.tierOf(this.ctx.session.state.currentRoom);
    const hints = this.ctx.runnerHints(roomId);
    const request = jobRequest({
      prompt,
      roomId,
      nickname: SYSTEM_NICKNAME,
      clientId: this.ctx.clientId(),
      model: tier,
      modelHint: this.ctx.modelHint(settings, tier),
      runnerTypeHint: hints?.runnerType,
      runnerIdHint: hints?.runnerId,
    });
    const sysId = `sys-job-${this.ctx.now()}`;
    this.ctx.session.setPendingJob(roomId, { jobId: sysId, statusDetail: "thinking", createdAt: this.ctx.now() });
    let response: Answer;
    try {
      response = await this.ctx.submitJob(request, roomId);
    } catch (error) {
      this.ctx.clearPending(roomId, sysId);
      throw error;
    }
    if (response.status === 403) {
      const error = httpError(response, roomId);
      if (stillHere()) this.ctx.session.handleAccessDenied(roomId, response);
      this.ctx.clearPending(roomId, sysId);
      throw error;
    }
    if (!response.ok) {
      this.ctx.clearPending(roomId, sysId);
      throw httpError(response, roomId, SYSTEM_JOB_FAILED_PREFIX);
    }
    const submission = readSubmission(response.body);
    if (!submission) {
      this.ctx.clearPending(roomId, sysId);
      throw new Error(SYSTEM_JOB_FAILED_PREFIX + NO_JOB_ID);
    }
    if (!stillHere()) {
      this.ctx.clearPending(roomId, sysId);
      throw new Error(ROOM_GONE);
    }
    const jobId = submission.id;
    this.ctx.session.setPendingJob(roomId, { jobId, statusDetail: "queued", createdAt: this.ctx.now() });
    this.ctx.markStarted(`${jobId}:assistant`);
    try {
      const answer = await this.awaitFollowUp(roomId, jobId, stillHere);
      if (answer.content !== "") {
        const reply: ChatMessage = {
          role: "assistant",
          content: answer.content,
          nickname: BOT_NAME,
          client_id: this.ctx.clientId(),
          createdAt: answer.createdAt ?? this.ctx.iso(),
          jobId,
          status: "completed",
        };
        this.ctx.session.updateMessages(roomId, (shown) => mergeMessageLists(shown, [reply]));
      }
      return answer;
    } finally {
      this.ctx.clearPending(roomId, jobId);
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.ctx.env.clock.setTimeout(resolve, ms));
  }

  /** Waits for the follow-up's job; every wait re-checks the page and the room. */
  private async awaitFollowUp(roomId: string, jobId: string, stillHere: () => boolean): Promise<FollowUpAnswer> {
    const deadline = this.ctx.now() + this.ctx.followUpLimit();
    let refetches = EMPTY_FOLLOW_UP_REFETCHES;
    let completed = false;
    while (this.ctx.now() < deadline) {
      let job: JobStatus | null = null;
      try {
        const response = await this.ctx.env.service.jobs.status(jobId);
        if (response.ok) job = readJobStatus(response.body);
      } catch (error) {
        this.ctx.log.warn("Agent follow-up poll error:", error);
      }
      if (!stillHere()) throw new Error(ROOM_GONE);
      if (job?.status === "failed" || job?.status === "abandoned") throw new Error(agentJobEnded(job.status));
      if (job?.status === "completed") {
        completed = true;
        let content = jobResultText(job);
        if (content === "") content = await this.followUpFromHistory(roomId, jobId);
        if (!stillHere()) throw new Error(ROOM_GONE);
        if (content !== "") return { content, jobId, createdAt: job.created_at };
        // A finished job with nothing to say: its text may still be on its way; not for long.
        if (refetches-- <= 0) return { content: "", jobId };
      } else if (job && !completed) {
        // A follow-up shows its progress, tier and runner as the user's own jobs do.
        const pending = this.ctx.session.state.pendingJobs[roomId];
        if (pending?.jobId === jobId) this.ctx.session.setPendingJob(roomId, pendingFromJob(pending, job));
      }
      const left = deadline - this.ctx.now();
      if (left <= 0) break;
      await this.sleep(Math.min(FOLLOW_UP_POLL_MS, left));
      if (!stillHere()) throw new Error(ROOM_GONE);
    }
    throw new Error(FOLLOW_UP_TIMED_OUT);
  }

  private async followUpFromHistory(roomId: string, jobId: string): Promise<string> {
    try {
      const response = await this.ctx.env.service.messages.page(roomId, {
        clientId: this.ctx.clientId(),
        limit: FOLLOW_UP_HISTORY_LIMIT,
      });
      if (!response.ok) throw new Error(historyFailed(response.status));
      const list = readMessageList(response.body);
      const found = list.find((m) => m.role === "assistant" && m.job_id === jobId);
      return typeof found?.content === "string" ? found.content : "";
    } catch (error) {
      this.ctx.log.warn("Agent follow-up history:", error);
      return "";
    }
  }

  private async ownModelFollowUp(
    roomId: string,
    text: string,
    queued: string[],
    settings: TurnSettings,
    stillHere: () => boolean,
  ): Promise<FollowUpAnswer> {
    const jobId = `byom-sys-${this.ctx.now()}`;
    this.ctx.session.setPendingJob(roomId, { jobId, statusDetail: "thinking", createdAt: this.ctx.now() });
    try {
      const systemPrompt = this.ctx.env.agentTools()
        ? this.ctx.env.systemPrompt(this.ctx.promptInputs(settings))
        : PLAIN_FOLLOW_UP_PROMPT;
      const reply = await this.ctx.env.byom.sendByomSystemMessage(
        { ...this.ctx.byomConfig(settings), systemPrompt },
        roomId,
        text,
        queued,
      );
      if (!stillHere()) throw new Error(ROOM_GONE);
      if (reply.error) throw new Error(redactText(reply.error));
      if (reply.content) {
        const message: ChatMessage = {
          role: "assistant",
          content: reply.content,
          nickname: OWN_MODEL_NICKNAME,
          createdAt: this.ctx.iso(),
          jobId,
        };
        this.ctx.session.updateMessages(roomId, (shown) =>
          shown.some((m) => m.jobId === jobId) ? shown : [...shown, message],
        );
      }
      return { content: reply.content || "", jobId };
    } finally {
      this.ctx.clearPending(roomId, jobId);
    }
  }
}
