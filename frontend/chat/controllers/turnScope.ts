// What every turn module shares: the page's reset count and the guard over it, the clock,
// the room facts the turns read from the session, the replies that already started a loop,
// the runner a room's last job ran on, and the two ways a turn adds a line to the room.

import { agentMaxDepthOf } from "../../agent/settings";
import type { ByomConfig } from "../../agent/byom/client";
import type { SystemPromptInputs } from "../../agent/prompt/systemPrompt";
import type { ChatMessage } from "../model/chatMessage";
import { mustAskToRun } from "../model/roomGate";
import { NO_ROOM } from "../model/rooms";
import { defaultTier, type TierId } from "../model/tiers";
import type { Store } from "./store";
import type { ChatTurnsEnv, DebugFlags, TurnSettings } from "./turnState";
import {
  BOT_NAME,
  DEBUG_FOLLOW_UP_LIMIT_MS,
  DEBUG_HARD_TIMEOUT_MS,
  DEBUG_SOFT_TIMEOUT_MS,
  FOLLOW_UP_LIMIT_MS,
  HARD_TIMEOUT_MS,
  SOFT_TIMEOUT_MS,
} from "./turnTexts";

export interface RunnerHints {
  runnerType?: string;
  runnerId?: string;
}

export class TurnScope {
  /** Raised by every page reset: work of an older page drops its results. */
  private gen = 0;
  /** Reply keys that started a loop or belong to a follow-up, so none starts a second one. */
  private readonly startedReplies = new Set<string>();
  private readonly runnerHints = new Map<string, RunnerHints>();
  /** What the last shown room looked like, for a loop that goes on after the user switched rooms. */
  private readonly roomFacts = new Map<string, { shared: boolean }>();

  constructor(
    private readonly env: Pick<ChatTurnsEnv, "session" | "clock" | "sessionKey">,
    readonly debugFlags: Store<DebugFlags>,
  ) {}

  /** The debug switches as they are now. */
  get debug(): Readonly<DebugFlags> {
    return this.debugFlags.get();
  }

  now(): number {
    return this.env.clock.now();
  }

  iso(): string {
    return new Date(this.now()).toISOString();
  }

  /** A check that the page and its session are still those of now. */
  guard(): () => boolean {
    const key = this.env.sessionKey();
    const gen = this.gen;
    return () => gen === this.gen && this.env.sessionKey() === key && this.env.session.isCurrentSession();
  }

  /** A check that no page reset came since, whatever the session did. */
  samePage(): () => boolean {
    const gen = this.gen;
    return () => gen === this.gen;
  }

  /** The page was reset: every guard taken before fails, and the page's notes go. */
  reset(): void {
    this.gen++;
    this.startedReplies.clear();
    this.runnerHints.clear();
    this.roomFacts.clear();
  }

  isDeleted(roomId: string): boolean {
    return this.env.session.deleted.isRoomDeleted(roomId);
  }

  isCurrentRoom(roomId: string): boolean {
    return this.env.session.state.currentRoom === roomId;
  }

  isCloud(settings: TurnSettings): boolean {
    return !settings.backendType || settings.backendType === "ostrilon";
  }

  nickname(): string {
    return this.env.session.state.nickname;
  }

  clientId(): string {
    return this.env.session.state.clientId;
  }

  timings(): { soft: number; hard: number; followUp: number } {
    return this.debug.slowTimeouts
      ? { soft: DEBUG_SOFT_TIMEOUT_MS, hard: DEBUG_HARD_TIMEOUT_MS, followUp: DEBUG_FOLLOW_UP_LIMIT_MS }
      : { soft: SOFT_TIMEOUT_MS, hard: HARD_TIMEOUT_MS, followUp: FOLLOW_UP_LIMIT_MS };
  }

  promptInputs(settings: TurnSettings): SystemPromptInputs {
    return { botName: BOT_NAME, userName: this.nickname(), maxDepth: agentMaxDepthOf(settings.agentMaxDepth) };
  }

  byomConfig(settings: TurnSettings): ByomConfig {
    return {
      backendType: settings.backendType ?? "",
      backendUrl: settings.customApiUrl ?? "",
      apiKey: settings.apiKey ?? "",
      model: settings.byomModel ?? "",
    };
  }

  append(roomId: string, message: ChatMessage): void {
    this.env.session.updateMessages(roomId, (messages) => [...messages, message]);
  }

  appendSystem(roomId: string, content: string, extra: Partial<ChatMessage> = {}): void {
    this.append(roomId, { role: "system", content, createdAt: this.iso(), jobId: `sys-${this.now()}`, ...extra });
  }

  clearPending(roomId: string, jobId: string): void {
    this.env.session.clearPendingJob(roomId, jobId);
  }

  tierOf(roomId: string | null): TierId {
    const chosen = this.env.session.state.tierChoices[roomId ?? NO_ROOM];
    return chosen ?? defaultTier(this.env.session.state.user).id;
  }

  modelHint(settings: TurnSettings, tier: TierId): string | undefined {
    const hint = settings.modelPreferences?.[tier];
    return typeof hint === "string" && hint !== "" ? hint : undefined;
  }

  /** Answers whether the reply is new (and notes it), so no reply starts two loops. */
  startReply(key: string): boolean {
    if (this.startedReplies.has(key)) return false;
    this.startedReplies.add(key);
    return true;
  }

  /** The reply belongs to a follow-up and must never start a loop of its own. */
  markStarted(key: string): void {
    this.startedReplies.add(key);
  }

  runnerHintsOf(roomId: string): RunnerHints | undefined {
    return this.runnerHints.get(roomId);
  }

  setRunnerHints(roomId: string, hints: RunnerHints): void {
    this.runnerHints.set(roomId, hints);
  }

  dropRunnerHints(roomId: string): void {
    this.runnerHints.delete(roomId);
  }

  rememberFacts(roomId: string): void {
    const s = this.env.session.state;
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
}
