// The one job poller of the page: a job of a room followed every second to its end, one
// poll per room (a further pending job of the room waits its turn), the soft notice after
// 2 minutes and the give-up after 5 (10 s and 30 s in the debug view), and the job's end
// taken into the room: its reply, its failure, the next queued text or the agent loop.

import { hasExecSyntax } from "../../agent/grammar/execGrammar";
import { isFinalJobStatus, jobResultText, readJobStatus, type JobStatus } from "../api/jobs";
import { readMessageList } from "../api/messages";
import { isTempJobId, type ChatMessage } from "../model/chatMessage";
import { mergeMessageLists } from "../model/order";
import { foldSystemOutputs, messageKey, removeConfirmedOptimistic, toChatMessage } from "../model/reconcile";
import { isSystemOutput } from "../model/systemOutput";
import { findTier } from "../model/tiers";
import type { ChatTurnsEnv, DebugFlags, TurnSession } from "./turnState";
import { pendingFromJob } from "./jobRecords";
import type { ChatLog } from "./storedJson";
import {
  BOT_NAME,
  DEBUG_HARD_TIMEOUT_MS,
  DEBUG_SOFT_TIMEOUT_MS,
  HARD_TIMEOUT_MS,
  HISTORY_LIMIT,
  JOB_ABANDONED,
  JOB_FAILED,
  JOB_POLL_MS,
  JOB_TIMED_OUT,
  SOFT_TIMEOUT_MS,
} from "./turnTexts";

export interface PollerContext {
  env: Pick<ChatTurnsEnv, "service" | "clock" | "transcripts" | "agentTools">;
  session: TurnSession;
  log: ChatLog;
  iso(): string;
  clientId(): string;
  guard(): () => boolean;
  isDeleted(roomId: string): boolean;
  isCurrentRoom(roomId: string): boolean;
  debug(): Readonly<DebugFlags>;
  append(roomId: string, message: ChatMessage): void;
  clearPending(roomId: string, jobId: string): void;
  releaseQueue(roomId: string): void;
  setRunnerHints(roomId: string, hints: { runnerType?: string; runnerId?: string }): void;
  /** Answers whether the reply is new (and notes it), so no reply starts two loops. */
  startReply(replyKey: string): boolean;
  startLoop(roomId: string, reply: ChatMessage): void;
}

interface JobPoll {
  jobId: string;
  timer: unknown;
  soft: unknown;
  hard: unknown;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isShowable(message: { role?: unknown; content?: unknown }): boolean {
  return typeof message.role === "string" && message.role !== "" && typeof message.content === "string";
}

export class JobPoller {
  private readonly polls = new Map<string, JobPoll>();
  /** Jobs of a room asked to be polled while another poll of the room ran. */
  private readonly waiting = new Map<string, string[]>();
  /** Jobs this page submitted, with their room; only these may start the agent loop. */
  private readonly submitted = new Map<string, string>();

  constructor(private readonly ctx: PollerContext) {}

  private timings(): { soft: number; hard: number } {
    return this.ctx.debug().slowTimeouts
      ? { soft: DEBUG_SOFT_TIMEOUT_MS, hard: DEBUG_HARD_TIMEOUT_MS }
      : { soft: SOFT_TIMEOUT_MS, hard: HARD_TIMEOUT_MS };
  }

  /** The room was removed here: its poll and what waited for it go. */
  stopRoom(roomId: string): void {
    this.stopPoll(roomId);
    this.waiting.delete(roomId);
    for (const [jobId, room] of this.submitted) if (room === roomId) this.submitted.delete(jobId);
  }

  /** A page reset: every poll and record of this page goes. */
  stopAll(): void {
    for (const roomId of [...this.polls.keys()]) this.stopPoll(roomId);
    this.waiting.clear();
    this.submitted.clear();
  }

  /** Whether a job poll runs for the room (the view's debug panel and tests). */
  isPolling(roomId: string): string | null {
    return this.polls.get(roomId)?.jobId ?? null;
  }

  /** Follows a job until it ends; one poll per room, its ticks one after another. */
  pollJob(jobId: string, roomId: string, options: { remember: boolean } = { remember: false }): void {
    if (options.remember && jobId) this.submitted.set(jobId, roomId);
    if (!this.ctx.session.isCurrentSession() || this.ctx.isDeleted(roomId)) return;
    if (!jobId || jobId === "undefined" || isTempJobId(jobId)) return;
    const running = this.polls.get(roomId);
    if (running) {
      // One poll per room; a further pending job of the room (restored from
      // its history) is followed once the running one ends, so its marker
      // never waits for a poll that was never started.
      const waiting = this.waiting.get(roomId) ?? [];
      if (running.jobId !== jobId && !waiting.includes(jobId)) waiting.push(jobId);
      this.waiting.set(roomId, waiting);
      return;
    }
    const poll: JobPoll = { jobId, timer: null, soft: null, hard: null };
    this.polls.set(roomId, poll);
    const ok = this.ctx.guard();
    const { soft, hard } = this.timings();
    const live = () => this.polls.get(roomId) === poll;

    const next = () => {
      poll.timer = this.ctx.env.clock.setTimeout(async () => {
        poll.timer = null;
        if (!live()) return;
        const goOn = await this.pollTick(roomId, poll, ok);
        if (goOn && live()) next();
      }, JOB_POLL_MS);
    };
    next();

    poll.soft = this.ctx.env.clock.setTimeout(() => {
      poll.soft = null;
      if (!live()) return;
      if (this.ctx.debug().simulateAbandon) {
        this.giveUp(roomId, poll);
        return;
      }
      const pending = this.ctx.session.state.pendingJobs[roomId];
      if (pending) this.ctx.session.setPendingJob(roomId, { ...pending, isSoftTimeout: true });
    }, soft);
    poll.hard = this.ctx.env.clock.setTimeout(() => {
      poll.hard = null;
      if (live()) this.giveUp(roomId, poll);
    }, hard);
  }

  private giveUp(roomId: string, poll: JobPoll): void {
    this.stopPoll(roomId);
    this.ctx.clearPending(roomId, poll.jobId);
    if (this.ctx.isCurrentRoom(roomId)) {
      this.ctx.append(roomId, {
        role: "error",
        content: JOB_TIMED_OUT,
        jobId: poll.jobId,
        errorType: "job_timeout",
        createdAt: this.ctx.iso(),
      });
    }
    this.ctx.releaseQueue(roomId);
    this.pollNext(roomId);
  }

  /** After a poll ended: the room's next waiting job, if any. */
  private pollNext(roomId: string): void {
    const waiting = this.waiting.get(roomId);
    const next = waiting?.shift();
    if (waiting && waiting.length === 0) this.waiting.delete(roomId);
    if (next) this.pollJob(next, roomId, { remember: false });
  }

  stopPoll(roomId: string): void {
    const poll = this.polls.get(roomId);
    if (!poll) return;
    this.polls.delete(roomId);
    for (const handle of [poll.timer, poll.soft, poll.hard])
      if (handle !== null) this.ctx.env.clock.clearTimeout(handle);
  }

  /** One look at the job; answers whether the poll goes on. */
  private async pollTick(roomId: string, poll: JobPoll, ok: () => boolean): Promise<boolean> {
    try {
      const response = await this.ctx.env.service.jobs.status(poll.jobId);
      const body = response.body;
      if (this.polls.get(roomId) !== poll) return false;
      if (!ok() || this.ctx.isDeleted(roomId)) {
        // An older page's or a removed room's poll must not hold the room's slot.
        this.stopPoll(roomId);
        return false;
      }
      const job = readJobStatus(body);
      if (!job) throw new Error(`Unreadable job answer (HTTP ${response.status})`);
      const tier = findTier(job.model_tier);
      if (tier && this.ctx.session.state.tierChoices[roomId] !== tier.id)
        this.ctx.session.setTierChoice(roomId, tier.id);
      if (isFinalJobStatus(job.status)) {
        await this.jobEnd(roomId, poll, job, ok);
        return false;
      }
      const pending = this.ctx.session.state.pendingJobs[roomId];
      if (pending) this.ctx.session.setPendingJob(roomId, pendingFromJob(pending, job));
    } catch (error) {
      this.ctx.log.error("Job poll error:", error);
    }
    return ok();
  }

  private async jobEnd(roomId: string, poll: JobPoll, job: JobStatus, ok: () => boolean): Promise<void> {
    const jobId = poll.jobId;
    const mine = this.submitted.get(jobId) === roomId;
    if (mine) this.submitted.delete(jobId);
    this.stopPoll(roomId);
    this.ctx.clearPending(roomId, jobId);
    this.pollNext(roomId);
    if (job.status === "completed") {
      this.ctx.setRunnerHints(roomId, { runnerType: job.runner_type, runnerId: job.runner_id });
    }
    let reply: ChatMessage | null = null;
    try {
      const response = await this.ctx.env.service.messages.page(roomId, {
        clientId: this.ctx.clientId(),
        limit: HISTORY_LIMIT,
      });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const body = response.body;
      if (!ok() || this.ctx.isDeleted(roomId)) return;
      if (!(Array.isArray(body) || isRecord(body))) throw new Error("Unreadable messages answer");
      const list = readMessageList(body).filter(isShowable);
      this.ctx.env.transcripts.remember(roomId, list);
      this.ctx.session.markSeen(list);
      const keys = new Set<string>();
      const debug = this.ctx.debug().debugMode;
      const incoming: ChatMessage[] = [];
      for (const message of list) {
        const key = `${message.job_id}-${message.role}-${message.created_at}`;
        if (keys.has(key)) continue;
        keys.add(key);
        if (!debug && isSystemOutput(message)) continue;
        incoming.push(toChatMessage(message));
      }
      const clientId = this.ctx.clientId();
      this.ctx.session.updateMessages(roomId, (shown) =>
        foldSystemOutputs(mergeMessageLists(removeConfirmedOptimistic(shown, incoming, clientId), incoming), debug),
      );
      const found = list.find((m) => m.role === "assistant" && m.job_id === jobId);
      if (found) reply = toChatMessage(found);
    } catch (error) {
      this.ctx.log.error("Error fetching messages:", error);
      if (!ok() || this.ctx.isDeleted(roomId)) return;
    }

    // After the reply's own request, so the balance never holds the reply back.
    void this.ctx.session.fetchTokenBalance();

    if (!reply) {
      const text = jobResultText(job);
      if (text !== "") {
        reply = {
          role: "assistant",
          content: text,
          nickname: BOT_NAME,
          client_id: this.ctx.clientId(),
          createdAt: job.created_at ?? this.ctx.iso(),
          jobId,
        };
        const made = reply;
        this.ctx.session.updateMessages(roomId, (shown) =>
          shown.some((m) => m.role === "assistant" && m.jobId === jobId) ? shown : [...shown, made],
        );
      }
    }

    if (job.status === "failed" || job.status === "abandoned") {
      if (this.ctx.isCurrentRoom(roomId)) {
        this.ctx.append(roomId, {
          role: "error",
          content: job.status === "abandoned" ? JOB_ABANDONED : JOB_FAILED,
          jobId: job.id ?? jobId,
          errorType: "job_failed",
          createdAt: this.ctx.iso(),
        });
      }
      this.ctx.releaseQueue(roomId);
      return;
    }

    let looped = false;
    if (reply) {
      const key = messageKey(reply);
      if (this.ctx.startReply(key)) {
        if (mine && this.ctx.isCurrentRoom(roomId) && this.ctx.env.agentTools() && hasExecSyntax(reply.content)) {
          this.ctx.startLoop(roomId, reply);
          looped = true;
        }
      }
    }
    if (!looped) this.ctx.releaseQueue(roomId);
  }
}
