// The chat page's turns, without React: sending a typed message as a job
// (with the Economy fallback when the balance runs out), the queue of texts
// typed while a reply is pending, the own-model path, retry, polling a job to
// its end, and the agent loop's follow-ups. It works beside the session
// controller, which holds the shown messages, the pending jobs and the tier
// choices; everything that waits takes its clock and fetch from `env`, so
// the 2- and 5-minute paths run under fake timers.
//
// Every step notes the page (its session key and this controller's reset
// count) before a wait and drops its result when either changed.

import { messageOf } from "../../foundation/errors";
import { agentMaxDepthOf } from "../../agent/settings";
import { hasExecSyntax } from "../../agent/grammar/execGrammar";
import {
  runAgentLoop as realRunAgentLoop,
  type AgentLoopCallbacks,
  type AgentLoopOptions,
  type CommandResult,
  type LoopEnvironment,
  type ReplyMessage,
} from "../../agent/loop/agentLoop";
import { MessageQueue, agentToolsActive, type QueueSettlement } from "../../agent/loop/messageQueue";
import { applyChatCommand, parseChatCommand } from "../../agent/chatCommands/chatCommands";
import { PLAIN_FOLLOW_UP_PROMPT, PLAIN_PROMPT, type SystemPromptInputs } from "../../agent/prompt/systemPrompt";
import type { ByomConfig, ByomReply } from "../../agent/byom/client";
import type { ShellResult } from "../../shell/types";
import { errorText, httpError, networkErrorDetails, type ErrorDetails } from "../api/errorDetails";
import { readAnswerJson } from "../api/http";
import { redactText } from "../api/redact";
import {
  isFinalJobStatus,
  jobRequest,
  jobResultText,
  readJobStatus,
  readSubmission,
  type JobRequest,
  type JobStatus,
  type PendingJob,
} from "../api/jobs";
import { readMessageList, type ServerMessage } from "../api/messages";
import type { ChatMessage } from "../model/chatMessage";
import { mergeMessageLists } from "../model/order";
import { mustAskToRun } from "../model/roomGate";
import { foldSystemOutputs, messageKey, removeConfirmedOptimistic, toChatMessage } from "../model/reconcile";
import { isSystemOutput } from "../model/systemOutput";
import { defaultTier, findTier, runnerLabel, tierAvailability, type TierId } from "../model/tiers";
import type { Answer, ChatClock, ChatSessionState } from "./chatSession";
import type { ChatLog } from "./storedJson";

// ---- timing ----

export const JOB_POLL_MS = 1_000;
export const SOFT_TIMEOUT_MS = 120_000;
export const HARD_TIMEOUT_MS = 300_000;
export const DEBUG_SOFT_TIMEOUT_MS = 10_000;
export const DEBUG_HARD_TIMEOUT_MS = 30_000;
export const FOLLOW_UP_POLL_MS = 1_500;
export const FOLLOW_UP_LIMIT_MS = 300_000;
export const DEBUG_FOLLOW_UP_LIMIT_MS = 30_000;
/** A finished follow-up without text is fetched this many times more before the loop gives up on it. */
export const EMPTY_FOLLOW_UP_REFETCHES = 3;
export const RETRY_DELAY_MS = 50;
export const HISTORY_LIMIT = 50;
export const FOLLOW_UP_HISTORY_LIMIT = 10;

// ---- texts ----

export const BOT_NAME = "Ostrilon AI";
export const OWN_MODEL_NICKNAME = "Assistant";
export const SYSTEM_NICKNAME = "SYSTEM";
export const STALE_SESSION = "This workspace session is no longer available.";
export const ROOM_GONE = "This room is no longer available.";
export const FALLBACK_NOTICE =
  "Token balance exhausted — switching to Economy and continuing the request. Completed file commands will not be rerun.";
export const queueNotice = (text: string): string => `(queued: "${text}" — will be sent after current reply completes)`;
export const queuedDropped = (text: string): string =>
  `(not sent: "${text}" — the room or session it was typed in is no longer open)`;
export const DEBUG_ON = "Debug mode enabled. Next message will include file system access.";
export const DEBUG_SLOW = "Debug: Using aggressive 10s/30s timeouts";
export const DEBUG_NORMAL = "Debug: Normal timeouts restored";
export const DEBUG_ABANDON = "Debug: Will simulate job abandonment after soft timeout";
export const SEND_FAILED_PREFIX = "Failed to send message: ";
export const BALANCE_LOW = "⚡ Token balance low — switching to Economy (always available).";
export const SIGN_IN_FOR_TOKENS = " Sign in for more daily tokens.";
export const DEBUG_SIMULATED = " [DEBUG SIMULATED]";
export const BACKEND_ERROR_PREFIX = "Backend error: ";
export const JOB_TIMED_OUT = "Request timed out after 5 minutes. Retry free within 30 minutes — tap below.";
export const JOB_ABANDONED = "Job was abandoned. Tap retry below — retries within 30 minutes are free.";
export const JOB_FAILED = "The request failed. Tap retry below — retries within 30 minutes are free.";
export const FOLLOW_UP_TIMED_OUT = "The command ran, but its AI follow-up timed out. The command was not rerun.";
export const LOOP_STOPPED_PREFIX = "Agent tools stopped: ";
export const SYSTEM_JOB_FAILED_PREFIX = "Failed to submit system job: ";
export const NO_JOB_ID = "The service did not name the submitted job.";
export const QUEUED_INPUT_HEADER = "\n\nQueued user input (received while the command ran):\n";
export const QUEUED_INPUT_FOOTER = "\nRespond to these messages as well as the command output.";
/** What the model hears when the user skips a command it asked for in a shared room. */
export const COMMAND_DECLINED = "The user declined to run this command.";
export const agentJobEnded = (status: string): string => `Agent job ${status}`;
export const historyFailed = (status: number): string => `History request failed: HTTP ${status}`;

// ---- records ----

export interface AgentCommandState {
  status: "running" | "completed";
  command: string;
  output?: string;
  exitCode?: number;
}

/** A command of a shared room's reply, held until the user runs or skips it. */
export interface PendingCommand {
  roomId: string;
  command: string;
}

export interface DebugFlags {
  debugMode: boolean;
  /** Typed messages show in the room but go nowhere. */
  stubProcessing: boolean;
  slowTimeouts: boolean;
  simulateAbandon: boolean;
  /** A balance the debug panel makes the page believe in; null when none. */
  balanceOverride: number | null;
}

export interface ChatTurnsState {
  commandStates: Record<string, AgentCommandState>;
  pendingCommand: PendingCommand | null;
  /** Rooms whose agent loop runs. */
  loopRooms: string[];
  lastSentText: string;
  lastSubmittedJobId: string | null;
  /** What the retry put into the chat input; the view takes it from here. */
  inputText: string;
}

/** The settings a turn reads, fresh at every step. */
export interface TurnSettings {
  backendType?: string;
  customApiUrl?: string;
  apiKey?: string;
  byomModel?: string;
  agentMaxDepth?: unknown;
  modelPreferences?: Record<string, string>;
}

/** What the turns need of the session controller. */
export interface TurnSession {
  readonly state: ChatSessionState;
  readonly deleted: { isRoomDeleted(roomId: string): boolean };
  isCurrentSession(): boolean;
  updateMessages(roomId: string, update: (messages: ChatMessage[]) => ChatMessage[]): void;
  markSeen(list: readonly ServerMessage[]): void;
  setPendingJob(roomId: string, job: PendingJob): void;
  clearPendingJob(roomId: string, jobId: string): void;
  setTierChoice(roomId: string, tier: TierId): void;
  touchRoom(roomId: string, lastMessage?: string, isShared?: boolean): void;
  createRoom(): Promise<string | null>;
  handleAccessDenied(roomId: string, answer: Answer): boolean;
  fetchTokenBalance(): Promise<void>;
}

export interface ByomPort {
  sendByomMessage(config: ByomConfig, roomId: string, systemPrompt: string, text: string): Promise<ByomReply>;
  sendByomSystemMessage(config: ByomConfig, roomId: string, text: string, queued: string[]): Promise<ByomReply>;
  clearByomRoom(roomId: string): void;
}

export interface ChatTurnsEnv {
  session: TurnSession;
  /** Service requests through the host's bridge (the service's headers added). */
  apiFetch(path: string, init?: RequestInit): Promise<Response>;
  clock: ChatClock;
  sessionKey(): string;
  settings(): TurnSettings;
  /** The agent-tools flag as it is now (the page keeps it in a reference). */
  agentTools(): boolean;
  /** The agent system prompt, bare and wrapped for the service. */
  systemPrompt(inputs: SystemPromptInputs): string;
  wrappedSystemPrompt(inputs: SystemPromptInputs): string;
  runShellCommand(line: string): Promise<ShellResult>;
  byom: ByomPort;
  transcripts: { remember(roomId: string, messages: readonly ServerMessage[]): void };
  log?: ChatLog;
  random?: () => number;
  runAgentLoop?: typeof realRunAgentLoop;
}

interface JobPoll {
  jobId: string;
  timer: unknown;
  soft: unknown;
  hard: unknown;
}

interface FollowUpAnswer {
  [key: string]: unknown;
  content: string;
  jobId: string;
  createdAt?: string;
}

const enc = encodeURIComponent;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isShowable(message: ServerMessage): boolean {
  return typeof message.role === "string" && message.role !== "" && typeof message.content === "string";
}

function asAnswer(response: Response, body: unknown): Answer {
  return { status: response.status, ok: response.ok, body };
}

/** Whether the 429 answer says the balance ran out (by code, or by its text when it has no code). */
function saysInsufficientTokens(body: unknown): boolean {
  if (isRecord(body) && body.code !== undefined && body.code !== null) return body.code === "insufficient_tokens";
  const text = typeof body === "string" ? body : isRecord(body) ? body.error : undefined;
  return typeof text === "string" && /insufficient tokens/i.test(text);
}

export class ChatTurnsController {
  private readonly env: ChatTurnsEnv;
  private readonly log: ChatLog;
  private readonly random: () => number;
  private readonly runLoop: typeof realRunAgentLoop;

  private snapshot: ChatTurnsState = {
    commandStates: {},
    pendingCommand: null,
    loopRooms: [],
    lastSentText: "",
    lastSubmittedJobId: null,
    inputText: "",
  };
  private readonly listeners = new Set<() => void>();

  readonly debug: DebugFlags = {
    debugMode: false,
    stubProcessing: false,
    slowTimeouts: false,
    simulateAbandon: false,
    balanceOverride: null,
  };

  /** Raised by every page reset: work of an older page drops its results. */
  private gen = 0;
  private readonly polls = new Map<string, JobPoll>();
  /** Jobs of a room asked to be polled while another poll of the room ran. */
  private readonly waiting = new Map<string, string[]>();
  /** Jobs this page submitted, with their room; only these may start the agent loop. */
  private readonly submitted = new Map<string, string>();
  /** Reply keys that started a loop or belong to a follow-up, so none starts a second one. */
  private readonly startedReplies = new Set<string>();
  private readonly runnerHints = new Map<string, { runnerType?: string; runnerId?: string }>();
  /** Rooms whose queue holds (or held) texts, so a page reset can drop them all. */
  private readonly queuedRooms = new Set<string>();
  /** What the last shown room looked like, for a loop that goes on after the user switched rooms. */
  private readonly roomFacts = new Map<string, { shared: boolean }>();
  private decide: ((run: boolean) => void) | null = null;

  constructor(env: ChatTurnsEnv) {
    this.env = env;
    this.log = env.log ?? console;
    this.random = env.random ?? Math.random;
    this.runLoop = env.runAgentLoop ?? realRunAgentLoop;
  }

  // ---- state ----

  get state(): ChatTurnsState {
    return this.snapshot;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): ChatTurnsState => this.snapshot;

  private set(patch: Partial<ChatTurnsState>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        this.log.warn("[ChatTurns] listener failed:", error);
      }
    }
  }

  /** The debug panel's switches; the view hears the change like any other. */
  setDebugFlags(patch: Partial<DebugFlags>): void {
    Object.assign(this.debug, patch);
    this.set({});
  }

  /** The view took the retry's text into its input. */
  setInputText(text: string): void {
    this.set({ inputText: text });
  }

  // ---- the page and the room ----

  private get session(): TurnSession {
    return this.env.session;
  }

  private now(): number {
    return this.env.clock.now();
  }

  private iso(): string {
    return new Date(this.now()).toISOString();
  }

  /** A check that the page and its session are still those of now. */
  private guard(): () => boolean {
    const key = this.env.sessionKey();
    const gen = this.gen;
    return () => gen === this.gen && this.env.sessionKey() === key && this.session.isCurrentSession();
  }

  private isDeleted(roomId: string): boolean {
    return this.session.deleted.isRoomDeleted(roomId);
  }

  private isCurrentRoom(roomId: string): boolean {
    return this.session.state.currentRoom === roomId;
  }

  private isCloud(settings: TurnSettings): boolean {
    return !settings.backendType || settings.backendType === "ostrilon";
  }

  private nickname(): string {
    return this.session.state.nickname;
  }

  private clientId(): string {
    return this.session.state.clientId;
  }

  private promptInputs(settings: TurnSettings): SystemPromptInputs {
    return { botName: BOT_NAME, userName: this.nickname(), maxDepth: agentMaxDepthOf(settings.agentMaxDepth) };
  }

  private append(roomId: string, message: ChatMessage): void {
    this.session.updateMessages(roomId, (messages) => [...messages, message]);
  }

  private appendSystem(roomId: string, content: string, extra: Partial<ChatMessage> = {}): void {
    this.append(roomId, { role: "system", content, createdAt: this.iso(), jobId: `sys-${this.now()}`, ...extra });
  }

  private tierOf(roomId: string | null): TierId {
    const chosen = roomId ? this.session.state.tierChoices[roomId] : undefined;
    return chosen ?? defaultTier(this.session.state.user).id;
  }

  private modelHint(settings: TurnSettings, tier: TierId): string | undefined {
    const hint = settings.modelPreferences?.[tier];
    return typeof hint === "string" && hint !== "" ? hint : undefined;
  }

  private rememberFacts(roomId: string): void {
    const s = this.session.state;
    if (s.currentRoom !== roomId) return;
    const shared = mustAskToRun({
      visibility: s.membersKnown ? s.visibility : null,
      members: s.membersKnown ? s.members : null,
      clientId: s.clientId,
      nickname: s.nickname,
      messages: s.messages,
    });
    this.roomFacts.set(roomId, { shared });
  }

  /**
   * Whether other people can write into the room, and so into what the model
   * reads (see `mustAskToRun`). A room never seen open counts as shared.
   */
  isSharedRoom(roomId: string): boolean {
    this.rememberFacts(roomId);
    return this.roomFacts.get(roomId)?.shared ?? true;
  }

  // ---- sending ----

  /**
   * Sends the job and answers the service's response; one Economy resend when
   * the balance ran out. Throws when the session or the room went stale.
   */
  async submitJob(request: JobRequest, roomId: string): Promise<Response> {
    const ok = this.guard();
    const active = () => ok() && !this.isDeleted(roomId);
    if (!active()) throw new Error(STALE_SESSION);
    const post = (body: JobRequest) =>
      this.env.apiFetch("/api/jobs", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
    const response = await post(request);
    if (!active()) throw new Error(STALE_SESSION);
    if (response.status !== 429 || request.model === "economy") return response;
    const body = await readAnswerJson(response);
    if (!active()) throw new Error(STALE_SESSION);
    if (!saysInsufficientTokens(body)) return response;

    this.session.setTierChoice(roomId, "economy");
    this.runnerHints.delete(roomId);
    if (this.isCurrentRoom(roomId)) {
      this.append(roomId, {
        role: "system",
        content: FALLBACK_NOTICE,
        isQueueNotice: true,
        createdAt: this.iso(),
        jobId: `fallback-${this.now()}`,
      });
    }
    const economy: JobRequest = { ...request, model: "economy" };
    delete economy.runner_type_hint;
    delete economy.runner_id_hint;
    delete economy.model_hint;
    const hint = this.modelHint(this.env.settings(), "economy");
    if (hint) economy.model_hint = hint;
    const again = await post(economy);
    if (!active()) throw new Error(STALE_SESSION);
    return again;
  }

  /** One typed message (the send button, a retry, a queued text handed back). */
  async handleSend(
    text: string,
    options: { isRetry?: boolean; parentJobId?: string | null; roomId?: string } = {},
  ): Promise<void> {
    if (typeof text !== "string" || text.trim() === "") return;
    const settings = this.env.settings();
    const cloud = this.isCloud(settings);
    let roomId = options.roomId ?? this.session.state.currentRoom;
    let tier = this.tierOf(roomId);
    if (cloud) {
      const availability = tierAvailability(this.session.state.user).find((entry) => entry.model.id === tier);
      if (!availability?.available) {
        tier = this.session.state.user ? "standard" : "economy";
        if (roomId) this.session.setTierChoice(roomId, tier);
      }
    }
    const trimmed = text.trim();
    this.set({ lastSentText: trimmed });

    if (!roomId) {
      roomId = await this.session.createRoom();
      if (!roomId) return;
      if (cloud) this.session.setTierChoice(roomId, tier);
    }
    if (!this.session.isCurrentSession() || this.isDeleted(roomId)) return;
    const room = roomId;

    if (await this.chatCommand(room, trimmed)) return;
    if (this.debugCommand(room, trimmed)) return;

    if (this.session.state.pendingJobs[room] || MessageQueue.isRunning(room)) {
      this.enqueue(room, trimmed);
      return;
    }

    const tempId = `temp-${this.now()}`;
    const pending: PendingJob = { jobId: tempId, statusDetail: "thinking", createdAt: this.now() };
    this.session.setPendingJob(room, pending);
    this.append(room, {
      role: "user",
      content: trimmed,
      nickname: this.nickname(),
      client_id: this.clientId(),
      createdAt: this.iso(),
      jobId: tempId,
    });
    this.session.touchRoom(room, trimmed.slice(0, 50), this.session.state.visibility === "unlisted");

    if (this.debug.stubProcessing) {
      this.clearPending(room, tempId);
      this.releaseQueue(room);
      return;
    }
    if (!cloud) {
      await this.sendOwnModel(room, trimmed, settings);
      return;
    }
    await this.sendCloud(room, trimmed, tier, tempId, settings, options);
  }

  /** The chat text commands; answers whether the text was one and nothing goes out. */
  private async chatCommand(roomId: string, text: string): Promise<boolean> {
    const command = parseChatCommand(text);
    if (!command) return false;
    let reset = false;
    const result = applyChatCommand<ChatMessage>(command, {
      messages: this.session.state.messages,
      setMessages: (update) => this.session.updateMessages(roomId, (previous) => update(previous) as ChatMessage[]),
      onReset: () => {
        this.env.byom.clearByomRoom(roomId);
        reset = true;
      },
    });
    let target = roomId;
    if (reset) {
      const fresh = await this.session.createRoom();
      if (fresh) target = fresh;
    }
    if (result.feedback !== null) this.appendSystem(target, result.feedback);
    return result.handled && command.shortCircuit;
  }

  private debugCommand(roomId: string, text: string): boolean {
    const flags = this.debug;
    let notice: string;
    switch (text) {
      case "/debug":
        flags.debugMode = true;
        notice = DEBUG_ON;
        break;
      case "/debug slow":
        flags.slowTimeouts = true;
        notice = DEBUG_SLOW;
        break;
      case "/debug normal":
        flags.slowTimeouts = false;
        flags.simulateAbandon = false;
        notice = DEBUG_NORMAL;
        break;
      case "/debug abandon":
        flags.slowTimeouts = true;
        flags.simulateAbandon = true;
        notice = DEBUG_ABANDON;
        break;
      default:
        return false;
    }
    this.appendSystem(roomId, notice);
    return true;
  }

  /**
   * Holds the text until the room's reply (or loop) is done. It carries its
   * room and page: handed back, it is sent to that room only while the page's
   * session is the one it was typed in.
   */
  private enqueue(roomId: string, text: string): void {
    const noticeId = `queue-${this.now()}-${this.randomSuffix()}`;
    const queuedAt = this.iso();
    this.append(roomId, {
      role: "system",
      content: queueNotice(text),
      isQueueNotice: true,
      createdAt: queuedAt,
      jobId: noticeId,
    });
    const ok = this.guard();
    this.queuedRooms.add(roomId);
    this.log.log("[AgentLoop] Queuing message for room", roomId, "(loop in progress)");
    void MessageQueue.enqueue(roomId, text).then((settlement: QueueSettlement) => {
      this.session.updateMessages(roomId, (messages) => messages.filter((m) => m.jobId !== noticeId));
      if (typeof settlement !== "string") {
        if (settlement.dropped || !ok()) return;
        this.append(roomId, {
          role: "user",
          content: text,
          nickname: this.nickname(),
          client_id: this.clientId(),
          createdAt: queuedAt,
          jobId: noticeId,
        });
        return;
      }
      if (!ok() || this.isDeleted(roomId)) {
        const current = this.session.state.currentRoom;
        if (current && this.session.isCurrentSession()) {
          this.appendSystem(current, queuedDropped(text), { isQueueNotice: true });
        }
        return;
      }
      void this.handleSend(settlement, { roomId });
    });
  }

  private randomSuffix(): string {
    let out = "";
    for (let i = 0; i < 5; i++) out += Math.floor(this.random() * 36).toString(36);
    return out;
  }

  /** Hands the room's oldest queued text back, unless a loop runs there. */
  private releaseQueue(roomId: string): void {
    if (!MessageQueue.isRunning(roomId)) MessageQueue.drainNext(roomId);
  }

  private clearPending(roomId: string, jobId: string): void {
    this.session.clearPendingJob(roomId, jobId);
  }

  private async sendCloud(
    roomId: string,
    text: string,
    tier: TierId,
    tempId: string,
    settings: TurnSettings,
    options: { isRetry?: boolean; parentJobId?: string | null },
  ): Promise<void> {
    const ok = this.guard();
    const active = () => ok() && !this.isDeleted(roomId);
    const nickname = this.nickname();
    const prompt =
      (this.env.agentTools() ? this.env.wrappedSystemPrompt(this.promptInputs(settings)) : "") + `${nickname}: ${text}`;
    const override = this.debug.balanceOverride;
    const simulatedLow = typeof override === "number" && override <= 0 && tier !== "economy";
    try {
      let response: Response;
      if (simulatedLow) {
        let notice = BALANCE_LOW;
        if (!this.session.state.user) notice += SIGN_IN_FOR_TOKENS;
        this.appendSystem(roomId, notice + DEBUG_SIMULATED);
        this.session.setTierChoice(roomId, "economy");
        response = await this.env.apiFetch("/api/jobs", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(
            jobRequest({
              prompt,
              roomId,
              nickname,
              clientId: this.clientId(),
              model: "economy",
              modelHint: this.modelHint(settings, "economy"),
              isRetry: options.isRetry,
              parentJobId: options.parentJobId,
            }),
          ),
        });
        if (!active()) throw new Error(STALE_SESSION);
      } else {
        const hints = this.runnerHints.get(roomId);
        const request = jobRequest({
          prompt,
          roomId,
          nickname,
          clientId: this.clientId(),
          model: tier,
          modelHint: this.modelHint(settings, tier),
          runnerTypeHint: hints?.runnerType,
          runnerIdHint: hints?.runnerId,
          isRetry: options.isRetry,
          parentJobId: options.parentJobId,
        });
        response = await this.submitJob(request, roomId);
      }

      if (response.status === 403 && !simulatedLow) {
        const error = await httpError(response, roomId);
        if (!active()) return;
        const body = await readAnswerJson(response);
        const restricted = this.session.handleAccessDenied(roomId, asAnswer(response, body));
        this.clearPending(roomId, tempId);
        this.session.updateMessages(roomId, (messages) =>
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
      if (!response.ok) throw await httpError(response, roomId);
      const submission = readSubmission(await readAnswerJson(response));
      if (!active()) return;
      if (!submission) throw new Error(NO_JOB_ID);
      const jobId = submission.id;
      this.set({ lastSubmittedJobId: jobId });
      if (!simulatedLow) {
        this.session.updateMessages(roomId, (messages) =>
          messages.map((m) =>
            m.jobId === tempId
              ? { ...m, jobId, ...(submission.createdAt ? { createdAt: submission.createdAt } : {}) }
              : m,
          ),
        );
      }
      this.session.setPendingJob(roomId, { jobId, statusDetail: "queued", createdAt: this.now() });
      this.pollJob(jobId, roomId, { remember: true });
    } catch (error) {
      this.clearPending(roomId, tempId);
      if (!active()) return;
      this.releaseQueue(roomId);
      this.log.error("Message submission failed:", error);
      const details = (error as { errorDetails?: ErrorDetails })?.errorDetails ?? networkErrorDetails(error, roomId);
      this.append(roomId, {
        role: "error",
        content: SEND_FAILED_PREFIX + errorText(error),
        errorType: "submission_failed",
        errorDetails: details,
        createdAt: this.iso(),
      });
    }
  }

  private byomConfig(settings: TurnSettings): ByomConfig {
    return {
      backendType: settings.backendType ?? "",
      backendUrl: settings.customApiUrl ?? "",
      apiKey: settings.apiKey ?? "",
      model: settings.byomModel ?? "",
    };
  }

  private async sendOwnModel(roomId: string, text: string, settings: TurnSettings): Promise<void> {
    const ok = this.guard();
    const jobId = `byom-${this.now()}`;
    this.session.setPendingJob(roomId, { jobId, statusDetail: "thinking", createdAt: this.now() });
    try {
      const tools = this.env.agentTools();
      const systemPrompt = tools ? this.env.systemPrompt(this.promptInputs(settings)) : PLAIN_PROMPT;
      const reply = await this.env.byom.sendByomMessage(this.byomConfig(settings), roomId, systemPrompt, text);
      if (!ok() || this.isDeleted(roomId)) return;
      if (reply.error) {
        // A model server's error page may echo the request, key and all.
        this.append(roomId, { role: "error", content: redactText(reply.error), createdAt: this.iso() });
        this.releaseQueue(roomId);
        return;
      }
      const createdAt = this.iso();
      this.env.transcripts.remember(roomId, [
        {
          role: "user",
          content: text,
          nickname: this.nickname(),
          client_id: this.clientId(),
          job_id: jobId,
          created_at: createdAt,
        },
        {
          role: "assistant",
          content: reply.content,
          nickname: OWN_MODEL_NICKNAME,
          job_id: jobId,
          created_at: createdAt,
        },
      ]);
      const message: ChatMessage = {
        role: "assistant",
        content: reply.content,
        nickname: OWN_MODEL_NICKNAME,
        createdAt,
        jobId,
      };
      this.append(roomId, message);
      const key = messageKey(message);
      if (this.env.agentTools() && hasExecSyntax(reply.content) && !this.startedReplies.has(key)) {
        this.startedReplies.add(key);
        this.startLoop(roomId, message);
      } else {
        this.releaseQueue(roomId);
      }
    } catch (error) {
      if (!ok()) return;
      this.append(roomId, { role: "error", content: BACKEND_ERROR_PREFIX + errorText(error), createdAt: this.iso() });
      this.releaseQueue(roomId);
    } finally {
      this.clearPending(roomId, jobId);
    }
  }

  /** Re-sends after a failure or a time-out; `jobId` names the job it replaces. */
  retryMessage(text?: string | null, jobId?: string | null): void {
    const roomId = this.session.state.currentRoom;
    const sendText = typeof text === "string" && text.trim() !== "" ? text : this.snapshot.lastSentText;
    let replaced = jobId ?? null;
    if (roomId) {
      this.stopPoll(roomId);
      const pending = this.session.state.pendingJobs[roomId];
      if (pending) {
        replaced ??= pending.jobId;
        this.clearPending(roomId, pending.jobId);
      }
    }
    if (!replaced) {
      const messages = this.session.state.messages;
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
    if (!sendText) return;
    this.set({ lastSentText: sendText, inputText: sendText });
    const ok = this.guard();
    this.env.clock.setTimeout(() => {
      if (!ok()) return;
      void this.handleSend(sendText, { isRetry: true, parentJobId: replaced });
    }, RETRY_DELAY_MS);
  }

  // ---- polling ----

  private timings(): { soft: number; hard: number; followUp: number } {
    return this.debug.slowTimeouts
      ? { soft: DEBUG_SOFT_TIMEOUT_MS, hard: DEBUG_HARD_TIMEOUT_MS, followUp: DEBUG_FOLLOW_UP_LIMIT_MS }
      : { soft: SOFT_TIMEOUT_MS, hard: HARD_TIMEOUT_MS, followUp: FOLLOW_UP_LIMIT_MS };
  }

  /** Whether a job poll runs for the room (the view's debug panel and tests). */
  isPolling(roomId: string): string | null {
    return this.polls.get(roomId)?.jobId ?? null;
  }

  /** Follows a job until it ends; one poll per room, its ticks one after another. */
  pollJob(jobId: string, roomId: string, options: { remember: boolean } = { remember: false }): void {
    if (options.remember && jobId) this.submitted.set(jobId, roomId);
    if (!this.session.isCurrentSession() || this.isDeleted(roomId)) return;
    if (!jobId || jobId === "undefined" || jobId.startsWith("temp-")) return;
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
    const ok = this.guard();
    const { soft, hard } = this.timings();
    const live = () => this.polls.get(roomId) === poll;

    const next = () => {
      poll.timer = this.env.clock.setTimeout(async () => {
        poll.timer = null;
        if (!live()) return;
        const goOn = await this.pollTick(roomId, poll, ok);
        if (goOn && live()) next();
      }, JOB_POLL_MS);
    };
    next();

    poll.soft = this.env.clock.setTimeout(() => {
      poll.soft = null;
      if (!live()) return;
      if (this.debug.simulateAbandon) {
        this.giveUp(roomId, poll);
        return;
      }
      const pending = this.session.state.pendingJobs[roomId];
      if (pending) this.session.setPendingJob(roomId, { ...pending, isSoftTimeout: true });
    }, soft);
    poll.hard = this.env.clock.setTimeout(() => {
      poll.hard = null;
      if (live()) this.giveUp(roomId, poll);
    }, hard);
  }

  private giveUp(roomId: string, poll: JobPoll): void {
    this.stopPoll(roomId);
    this.clearPending(roomId, poll.jobId);
    if (this.isCurrentRoom(roomId)) {
      this.append(roomId, {
        role: "error",
        content: JOB_TIMED_OUT,
        jobId: poll.jobId,
        errorType: "job_timeout",
        createdAt: this.iso(),
      });
    }
    this.releaseQueue(roomId);
    this.pollNext(roomId);
  }

  /** After a poll ended: the room's next waiting job, if any. */
  private pollNext(roomId: string): void {
    const waiting = this.waiting.get(roomId);
    const next = waiting?.shift();
    if (waiting && waiting.length === 0) this.waiting.delete(roomId);
    if (next) this.pollJob(next, roomId, { remember: false });
  }

  private stopPoll(roomId: string): void {
    const poll = this.polls.get(roomId);
    if (!poll) return;
    this.polls.delete(roomId);
    for (const handle of [poll.timer, poll.soft, poll.hard]) if (handle !== null) this.env.clock.clearTimeout(handle);
  }

  /** One look at the job; answers whether the poll goes on. */
  private async pollTick(roomId: string, poll: JobPoll, ok: () => boolean): Promise<boolean> {
    try {
      const response = await this.env.apiFetch(`/api/jobs/${enc(poll.jobId)}?_t=${this.now()}`);
      const body = await readAnswerJson(response);
      if (this.polls.get(roomId) !== poll) return false;
      if (!ok() || this.isDeleted(roomId)) {
        // An older page's or a removed room's poll must not hold the room's slot.
        this.stopPoll(roomId);
        return false;
      }
      const job = readJobStatus(body);
      if (!job) throw new Error(`Unreadable job answer (HTTP ${response.status})`);
      const tier = findTier(job.model_tier);
      if (tier && this.session.state.tierChoices[roomId] !== tier.id) this.session.setTierChoice(roomId, tier.id);
      if (isFinalJobStatus(job.status)) {
        await this.jobEnd(roomId, poll, job, ok);
        return false;
      }
      const pending = this.session.state.pendingJobs[roomId];
      if (pending) {
        const next: PendingJob = {
          ...pending,
          statusDetail: job.status_detail || job.status || pending.statusDetail,
        };
        const assign = <K extends keyof PendingJob>(key: K, value: PendingJob[K] | undefined) => {
          if (value === undefined) delete next[key];
          else next[key] = value;
        };
        assign("estimatedMs", job.estimated_ms);
        assign("progress", job.progress);
        assign("modelTier", job.model_tier);
        assign("runnerTypeLabel", runnerLabel(job.runner_type) || job.runner_type_label || undefined);
        assign("claimedAt", job.claimed_at);
        this.session.setPendingJob(roomId, next);
      }
    } catch (error) {
      this.log.error("Job poll error:", error);
    }
    return ok();
  }

  private async jobEnd(roomId: string, poll: JobPoll, job: JobStatus, ok: () => boolean): Promise<void> {
    const jobId = poll.jobId;
    const mine = this.submitted.get(jobId) === roomId;
    if (mine) this.submitted.delete(jobId);
    this.stopPoll(roomId);
    this.clearPending(roomId, jobId);
    this.pollNext(roomId);
    if (job.status === "completed") {
      this.runnerHints.set(roomId, { runnerType: job.runner_type, runnerId: job.runner_id });
    }
    let reply: ChatMessage | null = null;
    try {
      const response = await this.env.apiFetch(
        `/api/chat-rooms/${enc(roomId)}/messages?client_id=${enc(this.clientId())}&limit=${HISTORY_LIMIT}`,
      );
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const body = await readAnswerJson(response);
      if (!ok() || this.isDeleted(roomId)) return;
      if (!(Array.isArray(body) || isRecord(body))) throw new Error("Unreadable messages answer");
      const list = readMessageList(body).filter(isShowable);
      this.env.transcripts.remember(roomId, list);
      this.session.markSeen(list);
      const keys = new Set<string>();
      const debug = this.debug.debugMode;
      const incoming: ChatMessage[] = [];
      for (const message of list) {
        const key = `${message.job_id}-${message.role}-${message.created_at}`;
        if (keys.has(key)) continue;
        keys.add(key);
        if (!debug && isSystemOutput(message)) continue;
        incoming.push(toChatMessage(message));
      }
      const clientId = this.clientId();
      this.session.updateMessages(roomId, (shown) =>
        foldSystemOutputs(mergeMessageLists(removeConfirmedOptimistic(shown, incoming, clientId), incoming), debug),
      );
      const found = list.find((m) => m.role === "assistant" && m.job_id === jobId);
      if (found) reply = toChatMessage(found);
    } catch (error) {
      this.log.error("Error fetching messages:", error);
      if (!ok() || this.isDeleted(roomId)) return;
    }

    // After the reply's own request, so the balance never holds the reply back.
    void this.session.fetchTokenBalance();

    if (!reply) {
      const text = jobResultText(job);
      if (text !== "") {
        reply = {
          role: "assistant",
          content: text,
          nickname: BOT_NAME,
          client_id: this.clientId(),
          createdAt: job.created_at ?? this.iso(),
          jobId,
        };
        const made = reply;
        this.session.updateMessages(roomId, (shown) =>
          shown.some((m) => m.role === "assistant" && m.jobId === jobId) ? shown : [...shown, made],
        );
      }
    }

    if (job.status === "failed" || job.status === "abandoned") {
      if (this.isCurrentRoom(roomId)) {
        this.append(roomId, {
          role: "error",
          content: job.status === "abandoned" ? JOB_ABANDONED : JOB_FAILED,
          jobId: job.id ?? jobId,
          errorType: "job_failed",
          createdAt: this.iso(),
        });
      }
      this.releaseQueue(roomId);
      return;
    }

    let looped = false;
    if (reply) {
      const key = messageKey(reply);
      if (!this.startedReplies.has(key)) {
        this.startedReplies.add(key);
        if (mine && this.isCurrentRoom(roomId) && this.env.agentTools() && hasExecSyntax(reply.content)) {
          this.startLoop(roomId, reply);
          looped = true;
        }
      }
    }
    if (!looped) this.releaseQueue(roomId);
  }

  // ---- the agent loop ----

  private startLoop(roomId: string, reply: ChatMessage): void {
    const ok = this.guard();
    const settings = this.env.settings();
    this.rememberFacts(roomId);
    const callbacks: AgentLoopCallbacks = {
      submitSystemMessage: (room, text, queued) => this.submitSystemMessage(room, text, queued),
      onLoopError: (room, error) => this.onLoopError(room, error),
      onCommandStart: (command, info) => this.onCommandStart(command, info),
      onCommandResult: (command, result, info) => this.onCommandResult(command, result, info),
      onLoopStart: () => this.set({ loopRooms: [...this.snapshot.loopRooms.filter((r) => r !== roomId), roomId] }),
      onLoopEnd: () => this.set({ loopRooms: this.snapshot.loopRooms.filter((r) => r !== roomId) }),
    };
    const options: AgentLoopOptions = {
      maxDepth: settings.agentMaxDepth,
      isEnabled: () => ok() && this.env.agentTools() && !this.isDeleted(roomId),
    };
    const environment: Partial<LoopEnvironment> = {
      runShellCommand: (line) => this.runCommand(roomId, line),
      now: () => this.now(),
      sleep: (ms) => new Promise((resolve) => this.env.clock.setTimeout(resolve, ms)),
    };
    void this.runLoop(roomId, { content: reply.content, jobId: reply.jobId }, callbacks, options, environment);
  }

  /** Runs a command of the loop; in a shared room only once the user said Run. */
  private async runCommand(roomId: string, line: string): Promise<ShellResult> {
    const ownModel = !this.isCloud(this.env.settings());
    if (!ownModel && this.isSharedRoom(roomId)) {
      const run = await this.askToRun(roomId, line);
      if (!run) return { stdout: "", stderr: COMMAND_DECLINED, exitCode: 1 };
    }
    return this.env.runShellCommand(line);
  }

  private askToRun(roomId: string, command: string): Promise<boolean> {
    // One command waits at a time: an older question still open counts as declined.
    this.decide?.(false);
    return new Promise<boolean>((resolve) => {
      const decide = (run: boolean) => {
        if (this.decide !== decide) return;
        this.decide = null;
        this.set({ pendingCommand: null });
        resolve(run);
      };
      this.decide = decide;
      this.set({ pendingCommand: { roomId, command } });
    });
  }

  /** The user's answer to the held command: Run (true) or Skip (false). */
  answerPendingCommand(run: boolean): void {
    this.decide?.(run);
  }

  /** The agent loop's follow-up: the command's output to the model, and the model's answer. */
  async submitSystemMessage(roomId: string, text: string, queued: string[] = []): Promise<FollowUpAnswer> {
    const ok = this.guard();
    const stillHere = () => ok() && !this.isDeleted(roomId);
    if (!stillHere()) throw new Error(ROOM_GONE);
    if (this.debug.debugMode) this.appendSystem(roomId, text);
    const settings = this.env.settings();
    if (!this.isCloud(settings)) return this.ownModelFollowUp(roomId, text, queued, settings, stillHere);

    const message = text.startsWith("SYSTEM:") ? text : `SYSTEM: ${text}`;
    let prompt = (this.env.agentTools() ? this.env.wrappedSystemPrompt(this.promptInputs(settings)) : "") + message;
    if (queued.length > 0) {
      prompt += QUEUED_INPUT_HEADER + queued.map((entry) => `[User]: ${entry}`).join("\n") + QUEUED_INPUT_FOOTER;
    }
    const tier = this.session.state.tierChoices[roomId] ?? this.tierOf(this.session.state.currentRoom);
    const hints = this.runnerHints.get(roomId);
    const request = jobRequest({
      prompt,
      roomId,
      nickname: SYSTEM_NICKNAME,
      clientId: this.clientId(),
      model: tier,
      modelHint: this.modelHint(settings, tier),
      runnerTypeHint: hints?.runnerType,
      runnerIdHint: hints?.runnerId,
    });
    const sysId = `sys-job-${this.now()}`;
    this.session.setPendingJob(roomId, { jobId: sysId, statusDetail: "thinking", createdAt: this.now() });
    let response: Response;
    try {
      response = await this.submitJob(request, roomId);
    } catch (error) {
      this.clearPending(roomId, sysId);
      throw error;
    }
    if (response.status === 403) {
      const error = await httpError(response, roomId);
      const body = await readAnswerJson(response);
      if (stillHere()) this.session.handleAccessDenied(roomId, asAnswer(response, body));
      this.clearPending(roomId, sysId);
      throw error;
    }
    if (!response.ok) {
      this.clearPending(roomId, sysId);
      throw await httpError(response, roomId, SYSTEM_JOB_FAILED_PREFIX);
    }
    const submission = readSubmission(await readAnswerJson(response));
    if (!submission) {
      this.clearPending(roomId, sysId);
      throw new Error(SYSTEM_JOB_FAILED_PREFIX + NO_JOB_ID);
    }
    if (!stillHere()) {
      this.clearPending(roomId, sysId);
      throw new Error(ROOM_GONE);
    }
    const jobId = submission.id;
    this.session.setPendingJob(roomId, { jobId, statusDetail: "queued", createdAt: this.now() });
    this.startedReplies.add(`${jobId}:assistant`);
    try {
      const answer = await this.awaitFollowUp(roomId, jobId, stillHere);
      if (answer.content !== "") {
        const reply: ChatMessage = {
          role: "assistant",
          content: answer.content,
          nickname: BOT_NAME,
          client_id: this.clientId(),
          createdAt: answer.createdAt ?? this.iso(),
          jobId,
          status: "completed",
        };
        this.session.updateMessages(roomId, (shown) => mergeMessageLists(shown, [reply]));
      }
      return answer;
    } finally {
      this.clearPending(roomId, jobId);
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.env.clock.setTimeout(resolve, ms));
  }

  /** Waits for the follow-up's job; every wait re-checks the page and the room. */
  private async awaitFollowUp(roomId: string, jobId: string, stillHere: () => boolean): Promise<FollowUpAnswer> {
    const deadline = this.now() + this.timings().followUp;
    let refetches = EMPTY_FOLLOW_UP_REFETCHES;
    let completed = false;
    while (this.now() < deadline) {
      let job: JobStatus | null = null;
      try {
        const response = await this.env.apiFetch(`/api/jobs/${enc(jobId)}?_t=${this.now()}`);
        if (response.ok) job = readJobStatus(await readAnswerJson(response));
      } catch (error) {
        this.log.warn("Agent follow-up poll error:", error);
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
        const pending = this.session.state.pendingJobs[roomId];
        if (pending?.jobId === jobId) {
          this.session.setPendingJob(roomId, {
            ...pending,
            statusDetail: job.status_detail || job.status || pending.statusDetail,
            ...(job.progress !== undefined ? { progress: job.progress } : {}),
            ...(job.estimated_ms !== undefined ? { estimatedMs: job.estimated_ms } : {}),
          });
        }
      }
      const left = deadline - this.now();
      if (left <= 0) break;
      await this.sleep(Math.min(FOLLOW_UP_POLL_MS, left));
      if (!stillHere()) throw new Error(ROOM_GONE);
    }
    throw new Error(FOLLOW_UP_TIMED_OUT);
  }

  private async followUpFromHistory(roomId: string, jobId: string): Promise<string> {
    try {
      const response = await this.env.apiFetch(
        `/api/chat-rooms/${enc(roomId)}/messages?client_id=${enc(this.clientId())}&limit=${FOLLOW_UP_HISTORY_LIMIT}`,
      );
      if (!response.ok) throw new Error(historyFailed(response.status));
      const list = readMessageList(await readAnswerJson(response));
      const found = list.find((m) => m.role === "assistant" && m.job_id === jobId);
      return typeof found?.content === "string" ? found.content : "";
    } catch (error) {
      this.log.warn("Agent follow-up history:", error);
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
    const jobId = `byom-sys-${this.now()}`;
    this.session.setPendingJob(roomId, { jobId, statusDetail: "thinking", createdAt: this.now() });
    try {
      const systemPrompt = this.env.agentTools()
        ? this.env.systemPrompt(this.promptInputs(settings))
        : PLAIN_FOLLOW_UP_PROMPT;
      const reply = await this.env.byom.sendByomSystemMessage(
        { ...this.byomConfig(settings), systemPrompt },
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
          createdAt: this.iso(),
          jobId,
        };
        this.session.updateMessages(roomId, (shown) =>
          shown.some((m) => m.jobId === jobId) ? shown : [...shown, message],
        );
      }
      return { content: reply.content || "", jobId };
    } finally {
      this.clearPending(roomId, jobId);
    }
  }

  onLoopError(roomId: string, error: unknown): void {
    if (!this.session.isCurrentSession() || !this.isCurrentRoom(roomId)) return;
    const details = (error as { errorDetails?: ErrorDetails } | null)?.errorDetails;
    this.append(roomId, {
      role: "error",
      content: LOOP_STOPPED_PREFIX + errorText(error),
      ...(details ? { errorDetails: details } : {}),
      createdAt: this.iso(),
      jobId: `agent-error-${this.now()}`,
    });
  }

  private setCommandState(command: string, info: ReplyMessage | undefined, value: AgentCommandState): void {
    const states = { ...this.snapshot.commandStates, [command]: value };
    const jobId = info?.jobId;
    if (typeof jobId === "string" && jobId !== "") states[jobId] = value;
    this.set({ commandStates: states });
  }

  onCommandStart(command: string, info?: ReplyMessage): void {
    this.log.log("[AgentLoop] Command started:", command);
    this.setCommandState(command, info, { status: "running", command });
  }

  onCommandResult(command: string, result: Partial<CommandResult>, info?: ReplyMessage): void {
    this.log.log("[AgentLoop] Command result:", command);
    const output = result.output || textOf(result.stdout) || textOf(result.stderr) || "";
    this.setCommandState(command, info, {
      status: "completed",
      command,
      output,
      exitCode: typeof result.exitCode === "number" ? result.exitCode : 0,
    });
  }

  // ---- the session's job port ----

  /** The room was removed here: its poll, its queued texts and a command it held go. */
  stopRoom(roomId: string): void {
    this.stopPoll(roomId);
    this.waiting.delete(roomId);
    for (const [jobId, room] of this.submitted) if (room === roomId) this.submitted.delete(jobId);
    if (this.snapshot.pendingCommand?.roomId === roomId) this.answerPendingCommand(false);
    MessageQueue.removeRoom(roomId);
    this.queuedRooms.delete(roomId);
  }

  /** The page was reset (or closed): every poll, queue and record of this page goes. */
  stopAll(): void {
    this.gen++;
    for (const roomId of [...this.polls.keys()]) this.stopPoll(roomId);
    this.waiting.clear();
    this.submitted.clear();
    this.startedReplies.clear();
    this.runnerHints.clear();
    this.roomFacts.clear();
    this.answerPendingCommand(false);
    for (const roomId of this.queuedRooms) MessageQueue.removeRoom(roomId);
    this.queuedRooms.clear();
    this.set({ commandStates: {}, pendingCommand: null, lastSentText: "", lastSubmittedJobId: null, inputText: "" });
  }
}

function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : messageOf(value);
}
