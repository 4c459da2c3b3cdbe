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
import { agentMaxDepthOf } from "../../agent/settings";
import { hasExecSyntax } from "../../agent/grammar/execGrammar";
import { runAgentLoop as realRunAgentLoop, type CommandResult, type ReplyMessage } from "../../agent/loop/agentLoop";
import { MessageQueue, type MessageQueueStore, type QueueSettlement } from "../../agent/loop/messageQueue";
import { applyChatCommand, parseChatCommand } from "../../agent/chatCommands/chatCommands";
import { PLAIN_PROMPT, type SystemPromptInputs } from "../../agent/prompt/systemPrompt";
import type { ByomConfig, ByomReply } from "../../agent/byom/client";
import type { ShellResult } from "../../shell/types";
import { errorText, httpError, networkErrorDetails, type ErrorDetails } from "../api/errorDetails";
import type { Answer, ChatService } from "../api/service";
import { redactText } from "../api/redact";
import { jobRequest, readSubmission, type JobRequest, type PendingJob } from "../api/jobs";
import { type ServerMessage } from "../api/messages";
import type { ChatMessage } from "../model/chatMessage";
import { mustAskToRun } from "../model/roomGate";
import { messageKey } from "../model/reconcile";
import { defaultTier, tierAvailability, type TierId } from "../model/tiers";
import { NO_ROOM } from "../model/rooms";
import { TEMP_JOB_PREFIX, isLocalJobId } from "../model/chatMessage";
import { stripPromptPrefix } from "../model/reconcile";
import type { ChatClock, ChatSessionState } from "./chatSession";
import type { ChatLog } from "./storedJson";
import { Store } from "./store";
import {
  BACKEND_ERROR_PREFIX,
  BALANCE_LOW,
  BOT_NAME,
  DEBUG_ABANDON,
  DEBUG_FOLLOW_UP_LIMIT_MS,
  DEBUG_HARD_TIMEOUT_MS,
  DEBUG_NORMAL,
  DEBUG_ON,
  DEBUG_SIMULATED,
  DEBUG_SLOW,
  DEBUG_SOFT_TIMEOUT_MS,
  FALLBACK_NOTICE,
  FOLLOW_UP_LIMIT_MS,
  HARD_TIMEOUT_MS,
  NO_JOB_ID,
  OWN_MODEL_NICKNAME,
  RETRY_DELAY_MS,
  SEND_FAILED_PREFIX,
  SIGN_IN_FOR_TOKENS,
  SOFT_TIMEOUT_MS,
  STALE_SESSION,
  queueNotice,
  queuedDropped,
} from "./turnTexts";
import { FollowUps } from "./followUps";
import { JobPoller } from "./jobPoller";
import { AgentTurn } from "./agentTurn";

export * from "./turnTexts";
export { pendingFromJob } from "./jobRecords";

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

export function createDebugFlags(): Store<DebugFlags> {
  return new Store<DebugFlags>({
    debugMode: false,
    stubProcessing: false,
    slowTimeouts: false,
    simulateAbandon: false,
    balanceOverride: null,
  });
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
  /** Raised with every retry, so the same text twice still reaches the input. */
  inputSerial: number;
  /** Texts typed before the room restore settled; sent to the restored room once it has. */
  heldTexts: string[];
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
  /** Whether the start-up room restore is over; `whenRestored` settles when it is. */
  isRestored(): boolean;
  whenRestored(): Promise<void>;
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
  /** The chat service client (jobs and room messages). */
  service: ChatService;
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
  /** The debug switches' store, shared with the session and the debug panel. */
  debugFlags?: Store<DebugFlags>;
  /** Keeps a typed text that found no room, so the page can offer it again after a reload. */
  keepDraft?(text: string): void;
  /** The rooms' queues, shared with the agent loop (the page's own one unless a test gives another). */
  queue?: MessageQueueStore;
}

export interface FollowUpAnswer {
  [key: string]: unknown;
  content: string;
  jobId: string;
  createdAt?: string;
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

export class ChatTurnsController {
  private readonly env: ChatTurnsEnv;
  private readonly log: ChatLog;
  private readonly random: () => number;
  private readonly runLoop: typeof realRunAgentLoop;
  private readonly queue: MessageQueueStore;

  /** The turns' record; this controller is its only writer. */
  readonly store: Store<ChatTurnsState>;
  /** The debug switches, a store of their own: the panel, the session and the turns read them. */
  readonly debugFlags: Store<DebugFlags>;
  private readonly followUps: FollowUps;
  private readonly poller: JobPoller;
  private readonly agent: AgentTurn;

  /** Raised by every page reset: work of an older page drops its results. */
  private gen = 0;
  /** Reply keys that started a loop or belong to a follow-up, so none starts a second one. */
  private readonly startedReplies = new Set<string>();
  private readonly runnerHints = new Map<string, { runnerType?: string; runnerId?: string }>();
  /** Rooms whose queue holds (or held) texts, so a page reset can drop them all. */
  private readonly queuedRooms = new Set<string>();
  /** What the last shown room looked like, for a loop that goes on after the user switched rooms. */
  private readonly roomFacts = new Map<string, { shared: boolean }>();
  /** The one room creation a send waits for, so two quick sends make one room. */
  private creating: Promise<string | null> | null = null;

  constructor(env: ChatTurnsEnv) {
    this.env = env;
    this.log = env.log ?? console;
    this.random = env.random ?? Math.random;
    this.runLoop = env.runAgentLoop ?? realRunAgentLoop;
    this.queue = env.queue ?? MessageQueue;
    this.store = new Store<ChatTurnsState>(
      {
        commandStates: {},
        pendingCommand: null,
        loopRooms: [],
        lastSentText: "",
        lastSubmittedJobId: null,
        inputText: "",
        inputSerial: 0,
        heldTexts: [],
      },
      (error) => this.log.warn("[ChatTurns] listener failed:", error),
    );
    this.debugFlags = env.debugFlags ?? createDebugFlags();
    this.agent = new AgentTurn({
      env,
      session: env.session,
      log: this.log,
      runLoop: this.runLoop,
      queue: this.queue,
      state: () => this.snapshot,
      set: (patch) => this.set(patch),
      now: () => this.now(),
      iso: () => this.iso(),
      guard: () => this.guard(),
      isDeleted: (roomId) => this.isDeleted(roomId),
      isCloud: (settings) => this.isCloud(settings),
      isCurrentRoom: (roomId) => this.isCurrentRoom(roomId),
      rememberFacts: (roomId) => this.rememberFacts(roomId),
      isSharedRoom: (roomId) => this.isSharedRoom(roomId),
      append: (roomId, message) => this.append(roomId, message),
      submitSystemMessage: (roomId, text, queued) => this.submitSystemMessage(roomId, text, queued),
      reportLoopError: (roomId, error) => this.onLoopError(roomId, error),
    });
    this.poller = new JobPoller({
      env,
      session: env.session,
      log: this.log,
      iso: () => this.iso(),
      clientId: () => this.clientId(),
      guard: () => this.guard(),
      isDeleted: (roomId) => this.isDeleted(roomId),
      isCurrentRoom: (roomId) => this.isCurrentRoom(roomId),
      debug: () => this.debug,
      append: (roomId, message) => this.append(roomId, message),
      clearPending: (roomId, jobId) => this.clearPending(roomId, jobId),
      releaseQueue: (roomId) => this.releaseQueue(roomId),
      setRunnerHints: (roomId, hints) => void this.runnerHints.set(roomId, hints),
      startReply: (key) => {
        if (this.startedReplies.has(key)) return false;
        this.startedReplies.add(key);
        return true;
      },
      startLoop: (roomId, reply) => this.startLoop(roomId, reply),
    });
    this.followUps = new FollowUps({
      env,
      session: env.session,
      log: this.log,
      now: () => this.now(),
      iso: () => this.iso(),
      clientId: () => this.clientId(),
      guard: () => this.guard(),
      isDeleted: (roomId) => this.isDeleted(roomId),
      isCloud: (settings) => this.isCloud(settings),
      debugMode: () => this.debug.debugMode,
      followUpLimit: () => this.timings().followUp,
      promptInputs: (settings) => this.promptInputs(settings),
      tierOf: (roomId) => this.tierOf(roomId),
      modelHint: (settings, tier) => this.modelHint(settings, tier),
      runnerHints: (roomId) => this.runnerHints.get(roomId),
      markStarted: (key) => void this.startedReplies.add(key),
      submitJob: (request, roomId) => this.submitJob(request, roomId),
      clearPending: (roomId, jobId) => this.clearPending(roomId, jobId),
      appendSystem: (roomId, text) => this.appendSystem(roomId, text),
      byomConfig: (settings) => this.byomConfig(settings),
    });
    // A text typed before the start-up restore has settled waits for the room it restores.
    const gen = this.gen;
    void env.session.whenRestored().then(() => {
      if (gen === this.gen) void this.releaseHeld();
    });
  }

  private hold(text: string): void {
    this.set({ heldTexts: [...this.snapshot.heldTexts, text] });
  }

  private async releaseHeld(): Promise<void> {
    const held = this.snapshot.heldTexts;
    if (held.length === 0) return;
    this.set({ heldTexts: [] });
    const ok = this.guard();
    for (const text of held) {
      if (!ok()) return;
      await this.handleSend(text);
    }
  }

  private roomForFirstMessage(): Promise<string | null> {
    this.creating ??= this.session.createRoom().finally(() => {
      this.creating = null;
    });
    return this.creating;
  }

  // ---- state ----

  get state(): ChatTurnsState {
    return this.store.get();
  }

  private get snapshot(): ChatTurnsState {
    return this.store.get();
  }

  /** The debug switches as they are now. */
  get debug(): Readonly<DebugFlags> {
    return this.debugFlags.get();
  }

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  getSnapshot = (): ChatTurnsState => this.store.get();

  private set(patch: Partial<ChatTurnsState>): void {
    this.store.set(patch);
  }

  /** The debug panel's switches and the debug commands. */
  setDebugFlags(patch: Partial<DebugFlags>): void {
    this.debugFlags.set(patch);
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
    const chosen = this.session.state.tierChoices[roomId ?? NO_ROOM];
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
  async submitJob(request: JobRequest, roomId: string): Promise<Answer> {
    const ok = this.guard();
    const active = () => ok() && !this.isDeleted(roomId);
    if (!active()) throw new Error(STALE_SESSION);
    const post = (body: JobRequest) => this.env.service.jobs.submit(body);
    const response = await post(request);
    if (!active()) throw new Error(STALE_SESSION);
    if (response.status !== 429 || request.model === "economy") return response;
    if (!saysInsufficientTokens(response.body)) return response;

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
    if (!this.session.isRestored() && options.roomId === undefined) {
      this.hold(text.trim());
      return;
    }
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

    // A send while the first message's room is being made waits for that room.
    if (this.creating && options.roomId === undefined) roomId = await this.creating;
    if (!roomId) {
      roomId = await this.roomForFirstMessage();
      if (!roomId) {
        this.env.keepDraft?.(trimmed);
        return;
      }
      if (cloud) this.session.setTierChoice(roomId, tier);
    }
    if (!this.session.isCurrentSession() || this.isDeleted(roomId)) return;
    const room = roomId;

    if (await this.chatCommand(room, trimmed)) return;
    if (this.debugCommand(room, trimmed)) return;

    if (this.session.state.pendingJobs[room] || this.queue.isRunning(room)) {
      this.enqueue(room, trimmed);
      return;
    }

    const tempId = TEMP_JOB_PREFIX + this.now();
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
    let notice: string;
    switch (text) {
      case "/debug":
        this.setDebugFlags({ debugMode: true });
        notice = DEBUG_ON;
        break;
      case "/debug slow":
        this.setDebugFlags({ slowTimeouts: true });
        notice = DEBUG_SLOW;
        break;
      case "/debug normal":
        this.setDebugFlags({ slowTimeouts: false, simulateAbandon: false });
        notice = DEBUG_NORMAL;
        break;
      case "/debug abandon":
        this.setDebugFlags({ slowTimeouts: true, simulateAbandon: true });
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
    void this.queue.enqueue(roomId, text).then((settlement: QueueSettlement) => {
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
    if (!this.queue.isRunning(roomId)) this.queue.drainNext(roomId);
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
      let response: Answer;
      if (simulatedLow) {
        let notice = BALANCE_LOW;
        if (!this.session.state.user) notice += SIGN_IN_FOR_TOKENS;
        this.appendSystem(roomId, notice + DEBUG_SIMULATED);
        this.session.setTierChoice(roomId, "economy");
        response = await this.env.service.jobs.submit(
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
        );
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
        const error = httpError(response, roomId);
        if (!active()) return;
        const restricted = this.session.handleAccessDenied(roomId, response);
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
      if (!response.ok) throw httpError(response, roomId);
      const submission = readSubmission(response.body);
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
      // The error names the optimistic message's job, so its Retry sends that message again.
      this.append(roomId, {
        role: "error",
        content: SEND_FAILED_PREFIX + errorText(error),
        errorType: "submission_failed",
        errorDetails: details,
        createdAt: this.iso(),
        jobId: tempId,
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
    this.resend(sendText, replaced);
  }

  /**
   * The Retry of one message: its own text and its own job, never the newest
   * failure's. An error message is retried with the text of its job's user
   * message.
   */
  retry(message: ChatMessage): void {
    const roomId = this.session.state.currentRoom;
    const jobId = message.jobId ?? null;
    const source =
      message.role === "user"
        ? message
        : this.session.state.messages.find((m) => m.role === "user" && !!jobId && m.jobId === jobId);
    const text = source ? this.typedText(source) : "";
    if (roomId) {
      const pending = this.session.state.pendingJobs[roomId];
      if (pending && pending.jobId === jobId) {
        this.stopPoll(roomId);
        this.clearPending(roomId, pending.jobId);
      }
    }
    this.resend(text || this.snapshot.lastSentText, jobId && !isLocalJobId(jobId) ? jobId : null);
  }

  /** The soft-timeout's Retry: the slow message itself, never a text queued behind it. */
  retryPending(): void {
    const roomId = this.session.state.currentRoom;
    const pending = roomId ? this.session.state.pendingJobs[roomId] : undefined;
    if (!roomId || !pending) {
      this.retryMessage();
      return;
    }
    const slow = this.session.state.messages.find((m) => m.role === "user" && m.jobId === pending.jobId);
    this.stopPoll(roomId);
    this.clearPending(roomId, pending.jobId);
    const text = slow ? this.typedText(slow) : this.snapshot.lastSentText;
    this.resend(text, isLocalJobId(pending.jobId) ? null : pending.jobId);
  }

  /** What the user typed: the optimistic copy holds it as it is; the service's carries the prompt and name. */
  private typedText(message: ChatMessage): string {
    if (message.jobId && isLocalJobId(message.jobId)) return message.content.trim();
    return stripPromptPrefix(message.content, message.nickname);
  }

  private resend(text: string, parentJobId: string | null): void {
    if (!text || text.trim() === "") return;
    this.set({ lastSentText: text, inputText: text, inputSerial: this.snapshot.inputSerial + 1 });
    const ok = this.guard();
    this.env.clock.setTimeout(() => {
      if (!ok()) return;
      void this.handleSend(text, { isRetry: true, parentJobId });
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
    return this.poller.isPolling(roomId);
  }

  /** Follows a job until it ends; one poll per room, its ticks one after another. */
  pollJob(jobId: string, roomId: string, options: { remember: boolean } = { remember: false }): void {
    this.poller.pollJob(jobId, roomId, options);
  }

  private stopPoll(roomId: string): void {
    this.poller.stopPoll(roomId);
  }

  // ---- the agent loop (agentTurn.ts) ----

  private startLoop(roomId: string, reply: ChatMessage): void {
    this.agent.startLoop(roomId, reply);
  }

  /** The user's answer to the held command: Run (true) or Skip (false). */
  answerPendingCommand(run: boolean): void {
    this.agent.answerPendingCommand(run);
  }

  /** The agent loop's follow-up: the command's output to the model, and the model's answer. */
  submitSystemMessage(roomId: string, text: string, queued: string[] = []): Promise<FollowUpAnswer> {
    return this.followUps.submit(roomId, text, queued);
  }

  onLoopError(roomId: string, error: unknown): void {
    this.agent.onLoopError(roomId, error);
  }

  onCommandStart(command: string, info?: ReplyMessage): void {
    this.agent.onCommandStart(command, info);
  }

  onCommandResult(command: string, result: Partial<CommandResult>, info?: ReplyMessage): void {
    this.agent.onCommandResult(command, result, info);
  }

  // ---- the session's job port ----

  /** The room was removed here: its poll, its queued texts and a command it held go. */
  stopRoom(roomId: string): void {
    this.poller.stopRoom(roomId);
    if (this.snapshot.pendingCommand?.roomId === roomId) this.answerPendingCommand(false);
    this.queue.removeRoom(roomId);
    this.queuedRooms.delete(roomId);
  }

  /** The page was reset (or closed): every poll, queue and record of this page goes. */
  stopAll(): void {
    this.gen++;
    this.poller.stopAll();
    this.startedReplies.clear();
    this.runnerHints.clear();
    this.roomFacts.clear();
    this.answerPendingCommand(false);
    for (const roomId of this.queuedRooms) this.queue.removeRoom(roomId);
    this.queuedRooms.clear();
    this.set({
      commandStates: {},
      pendingCommand: null,
      lastSentText: "",
      lastSubmittedJobId: null,
      inputText: "",
      heldTexts: [],
    });
  }
}
