// A message to the cloud service: the prompt (the agent's system prompt when its tools are
// on, and the sender's name), the job submitted (one Economy resend when the balance ran
// out), the optimistic message given the job's id, and the job handed to the poller. A
// failed submission shows as an error that names the message's job, so Retry finds it.

import { errorText, httpError, networkErrorDetails, type ErrorDetails } from "../api/errorDetails";
import { jobRequest, readSubmission, type JobRequest } from "../api/jobs";
import type { Answer } from "../api/service";
import type { TierId } from "../model/tiers";
import type { ChatLog } from "./storedJson";
import type { TurnScope } from "./turnScope";
import type { ChatTurnsEnv, ChatTurnsState, TurnSession, TurnSettings } from "./turnState";
import {
  BALANCE_LOW,
  DEBUG_SIMULATED,
  FALLBACK_NOTICE,
  NO_JOB_ID,
  SEND_FAILED_PREFIX,
  SIGN_IN_FOR_TOKENS,
  STALE_SESSION,
} from "./turnTexts";

export interface CloudContext {
  env: Pick<ChatTurnsEnv, "service" | "settings" | "agentTools" | "wrappedSystemPrompt">;
  scope: TurnScope;
  session: TurnSession;
  log: ChatLog;
  set(patch: Partial<ChatTurnsState>): void;
  releaseQueue(roomId: string): void;
  pollJob(jobId: string, roomId: string, options: { remember: boolean }): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Whether the 429 answer says the balance ran out (by code, or by its text when it has no code). */
function saysInsufficientTokens(body: unknown): boolean {
  if (isRecord(body) && body.code !== undefined && body.code !== null) return body.code === "insufficient_tokens";
  const text = typeof body === "string" ? body : isRecord(body) ? body.error : undefined;
  return typeof text === "string" && /insufficient tokens/i.test(text);
}

export class CloudTurn {
  constructor(private readonly ctx: CloudContext) {}

  /**
   * Sends the job and answers the service's response; one Economy resend when
   * the balance ran out. Throws when the session or the room went stale.
   */
  async submitJob(request: JobRequest, roomId: string): Promise<Answer> {
    const { scope } = this.ctx;
    const ok = scope.guard();
    const active = () => ok() && !scope.isDeleted(roomId);
    if (!active()) throw new Error(STALE_SESSION);
    const post = (body: JobRequest) => this.ctx.env.service.jobs.submit(body);
    const response = await post(request);
    if (!active()) throw new Error(STALE_SESSION);
    if (response.status !== 429 || request.model === "economy") return response;
    if (!saysInsufficientTokens(response.body)) return response;

    this.ctx.session.setTierChoice(roomId, "economy");
    scope.dropRunnerHints(roomId);
    if (scope.isCurrentRoom(roomId)) {
      scope.append(roomId, {
        role: "system",
        content: FALLBACK_NOTICE,
        isQueueNotice: true,
        createdAt: scope.iso(),
        jobId: `fallback-${scope.now()}`,
      });
    }
    const economy: JobRequest = { ...request, model: "economy" };
    delete economy.runner_type_hint;
    delete economy.runner_id_hint;
    delete economy.model_hint;
    const hint = scope.modelHint(this.ctx.env.settings(), "economy");
    if (hint) economy.model_hint = hint;
    const again = await post(economy);
    if (!active()) throw new Error(STALE_SESSION);
    return again;
  }

  /** Sends the typed text of the optimistic message `tempId` as a job of the given tier. */
  async send(
    roomId: string,
    text: string,
    tier: TierId,
    tempId: string,
    settings: TurnSettings,
    options: { isRetry?: boolean; parentJobId?: string | null },
  ): Promise<void> {
    const { scope } = this.ctx;
    const ok = scope.guard();
    const active = () => ok() && !scope.isDeleted(roomId);
    const nickname = scope.nickname();
    const prompt =
      (this.ctx.env.agentTools() ? this.ctx.env.wrappedSystemPrompt(scope.promptInputs(settings)) : "") +
      `${nickname}: ${text}`;
    const override = scope.debug.balanceOverride;
    const simulatedLow = typeof override === "number" && override <= 0 && tier !== "economy";
    try {
      let response: Answer;
      if (simulatedLow) {
        let notice = BALANCE_LOW;
        if (!this.ctx.session.state.user) notice += SIGN_IN_FOR_TOKENS;
        scope.appendSystem(roomId, notice + DEBUG_SIMULATED);
        this.ctx.session.setTierChoice(roomId, "economy");
        response = await this.ctx.env.service.jobs.submit(
          jobRequest({
            prompt,
            roomId,
            nickname,
            clientId: scope.clientId(),
            model: "economy",
            modelHint: scope.modelHint(settings, "economy"),
            isRetry: options.isRetry,
            parentJobId: options.parentJobId,
          }),
        );
        if (!active()) throw new Error(STALE_SESSION);
      } else {
        const hints = scope.runnerHintsOf(roomId);
        const request = jobRequest({
          prompt,
          roomId,
          nickname,
          clientId: scope.clientId(),
          model: tier,
          modelHint: scope.modelHint(settings, tier),
          runnerTypeHint: hints?.runnerType,
          runnerIdHint: hints?.runnerId,
          isRetry: options.isRetry,
          parentJobId: options.parentJobId,
        });
        response = await this.submitJob(request, roomId);
      }

      if (response.status === 403 && !simulatedLow) {
        const error = httpError(response, roomId);
        if (!active()) return;
        const restricted = this.ctx.session.handleAccessDenied(roomId, response);
        scope.clearPending(roomId, tempId);
        this.ctx.session.updateMessages(roomId, (messages) =>
          messages.map((m) =>
            m.jobId === tempId
              ? {
                  ...m,
                  status: "failed",
                  errorType: restricted ? "banned" : "access_denied",
                  errorDetails: error.errorDetails,
                }
              : m,
          ),
        );
        return;
      }
      if (!response.ok) throw httpError(response, roomId);
      const submission = readSubmission(response.body);
      if (!active()) return;
      if (!submission) throw new Error(NO_JOB_ID);
      const jobId = submission.id;
      this.ctx.set({ lastSubmittedJobId: jobId });
      if (!simulatedLow) {
        this.ctx.session.updateMessages(roomId, (messages) =>
          messages.map((m) =>
            m.jobId === tempId
              ? { ...m, jobId, ...(submission.createdAt ? { createdAt: submission.createdAt } : {}) }
              : m,
          ),
        );
      }
      this.ctx.session.setPendingJob(roomId, { jobId, statusDetail: "queued", createdAt: scope.now() });
      this.ctx.pollJob(jobId, roomId, { remember: true });
    } catch (error) {
      scope.clearPending(roomId, tempId);
      if (!active()) return;
      this.ctx.releaseQueue(roomId);
      this.ctx.log.error("Message submission failed:", error);
      const details = (error as { errorDetails?: ErrorDetails })?.errorDetails ?? networkErrorDetails(error, roomId);
      // The error names the optimistic message's job, so its Retry sends that message again.
      scope.append(roomId, {
        role: "error",
        content: SEND_FAILED_PREFIX + errorText(error),
        errorType: "submission_failed",
        errorDetails: details,
        createdAt: scope.iso(),
        jobId: tempId,
      });
    }
  }
}
