// A room's feed: its history (the first page and the older ones), the 3-second poll of
// the open room, the service messages already taken into the view and the poll cursor.
// It reads and writes the session's record through its context; what it does to the room
// list or the restriction goes back through the context's operations.

import type { TranscriptCache } from "../transcripts/transcriptCache";
import type { Answer, ChatService } from "../api/service";
import { readMembersAnswer } from "../api/members";
import { readMessageList } from "../api/messages";
import { redactText } from "../api/redact";
import { messageOf } from "../../foundation/errors";
import { isLocalJobId } from "../model/chatMessage";
import { orderMessagesByJob } from "../model/order";
import { foldSystemOutputs, reconcilePollTick, seenKey, toChatMessage } from "../model/reconcile";
import { hasSystemMarker } from "../model/systemOutput";
import { findTier } from "../model/tiers";
import type { ChatSessionState, JobPort, ChatClock } from "./sessionState";
import type { ServerMessage } from "./records";
import type { ChatLog } from "./storedJson";

export const ROOM_POLL_MS = 3_000;
export const HISTORY_PAGE = 50;

export interface FeedContext {
  service: ChatService;
  log: ChatLog;
  clock: ChatClock;
  transcripts: Pick<TranscriptCache, "remember">;
  jobs?: JobPort;
  state(): ChatSessionState;
  set(patch: Partial<ChatSessionState>): void;
  /** A check that the session and the page are still those of now. */
  guard(): () => boolean;
  disposed(): boolean;
  isRoomDeleted(roomId: string): boolean;
  routeToken(): string | null;
  debugMode(): boolean;
  removeRoom(roomId: string): void;
  handleAccessDenied(roomId: string, answer: Answer): boolean;
  touchRoom(roomId: string, lastMessage?: string, isShared?: boolean): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A service message with a role and a text to show; anything less is not taken into the view. */
function isShowable(message: ServerMessage): boolean {
  return typeof message.role === "string" && message.role !== "" && typeof message.content === "string";
}

/** A failure as it may be logged: addresses lose their queries, tokens are cut out. */
function loggable(error: unknown): string {
  return redactText(messageOf(error));
}

export class RoomFeed {
  private pollTimer: unknown = null;
  private pollGen = 0;
  /** `job_id-role-created_at` of every service message taken into the view. */
  private readonly seenKeys = new Set<string>();
  /** Times the service gave to messages of the current room; only these feed the cursor. */
  private serviceTimes = new Set<string>();
  private cursor: string | null = null;
  private cursorRoom: string | null = null;

  constructor(private readonly ctx: FeedContext) {}

  /** A page reset: nothing seen, no cursor. */
  reset(): void {
    this.stopPoll();
    this.seenKeys.clear();
    this.serviceTimes = new Set();
    this.cursor = null;
    this.cursorRoom = null;
  }

  /** After every change of the record: a cursor belongs to one room, and follows its messages. */
  follow(): void {
    const room = this.ctx.state().currentRoom;
    if (room !== this.cursorRoom) {
      // The next room's first poll must not skip its messages.
      this.cursorRoom = room;
      this.cursor = null;
      this.serviceTimes = new Set();
    }
    this.updateCursor();
  }

  // ---- history ----

  private noteServiceTimes(messages: readonly ServerMessage[]): void {
    for (const message of messages) {
      if (typeof message.created_at === "string" && message.created_at !== "")
        this.serviceTimes.add(message.created_at);
    }
  }

  async loadRoomHistory(roomId: string): Promise<void> {
    const ok = this.ctx.guard();
    let answer: Answer;
    try {
      answer = await this.ctx.service.messages.page(roomId, {
        clientId: this.ctx.state().clientId,
        limit: HISTORY_PAGE,
        accessToken: this.ctx.routeToken(),
      });
    } catch (error) {
      this.ctx.log.error("Failed to load chat history:", loggable(error));
      return;
    }
    if (!ok()) return;
    if (answer.status === 404) {
      this.ctx.removeRoom(roomId);
      return;
    }
    if (answer.status === 403) {
      this.ctx.handleAccessDenied(roomId, answer);
      return;
    }
    if (!answer.ok || !(Array.isArray(answer.body) || isRecord(answer.body))) {
      this.ctx.log.error("Failed to load chat history:", loggable(new Error("Failed to load chat history")));
      return;
    }
    if (this.ctx.isRoomDeleted(roomId) || this.ctx.state().currentRoom !== roomId) return;
    const body = answer.body;
    const room = isRecord(body) && isRecord(body.room) ? body.room : {};
    const patch: Partial<ChatSessionState> = {};
    if (room.visibility === "unlisted" || room.visibility === "private") patch.visibility = room.visibility;
    const tier = findTier(room.model);
    if (tier) patch.tierChoices = { ...this.ctx.state().tierChoices, [roomId]: tier.id };
    const page = readMessageList(body);
    const list = page.filter(isShowable);
    this.ctx.transcripts.remember(roomId, list);
    patch.hasMoreHistory = page.length === HISTORY_PAGE;
    const shown = foldSystemOutputs(
      orderMessagesByJob(list.map((m) => toChatMessage(m, { keepStatus: true }))),
      this.ctx.debugMode(),
    );
    for (const message of list) this.seenKeys.add(seenKey(message));
    this.noteServiceTimes(list);
    patch.messages = shown;

    const pending = list.filter(
      (m) => m.role === "user" && (m.status === "created" || m.status === "claimed" || m.status === "processing"),
    );
    if (pending.length > 0) {
      const last = pending[pending.length - 1];
      patch.pendingJobs = {
        ...this.ctx.state().pendingJobs,
        [roomId]: {
          jobId: String(last.job_id),
          statusDetail: String(last.status),
          createdAt: last.created_at as string,
        },
      };
    }
    this.ctx.set(patch);
    // Every pending job of the room is followed, not only the one the marker shows.
    for (const message of pending) {
      const jobId = typeof message.job_id === "string" ? message.job_id : "";
      if (jobId && !isLocalJobId(jobId)) this.ctx.jobs?.pollJob(jobId, roomId, { remember: false });
    }
    if (list.length > 0) {
      const content = list[list.length - 1].content;
      this.ctx.touchRoom(
        roomId,
        typeof content === "string" ? content.slice(0, 50) : "",
        this.ctx.state().visibility === "unlisted",
      );
    }
  }

  /**
   * The page of messages before the oldest one shown. An error answer is a
   * failure, not the end of history: the button stays for another try.
   */
  async loadOlderMessages(): Promise<void> {
    const roomId = this.ctx.state().currentRoom;
    const first = this.ctx.state().messages[0];
    if (!roomId || !first) return;
    const ok = this.ctx.guard();
    try {
      const answer = await this.ctx.service.messages.page(roomId, {
        clientId: this.ctx.state().clientId,
        limit: HISTORY_PAGE,
        before: first.createdAt ?? "",
        accessToken: this.ctx.routeToken(),
      });
      if (!answer.ok || !(Array.isArray(answer.body) || isRecord(answer.body)))
        throw new Error(`HTTP ${answer.status}`);
      if (!ok() || this.ctx.isRoomDeleted(roomId) || this.ctx.state().currentRoom !== roomId) return;
      const page = readMessageList(answer.body);
      this.ctx.transcripts.remember(roomId, page);
      const current = this.ctx.state().messages;
      // A message without a job id has no key to repeat: it is always new.
      const have = new Set(current.filter((m) => m.jobId).map((m) => `${m.jobId}-${m.role}`));
      const older = page
        .filter(isShowable)
        .map((m) => toChatMessage(m, { keepStatus: true }))
        .filter((m) => !m.jobId || !have.has(`${m.jobId}-${m.role}`));
      for (const message of page) this.seenKeys.add(seenKey(message));
      this.ctx.set({
        hasMoreHistory: page.length >= HISTORY_PAGE,
        messages: foldSystemOutputs(orderMessagesByJob([...older, ...current]), this.ctx.debugMode()),
      });
    } catch (error) {
      this.ctx.log.error("Failed to load more messages", loggable(error));
    }
  }

  // ---- the 3-second poll ----

  stopPoll(): void {
    this.pollGen++;
    if (this.pollTimer !== null) this.ctx.clock.clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  startPoll(roomId: string): void {
    const gen = ++this.pollGen;
    const next = (delay: number) => {
      this.pollTimer = this.ctx.clock.setTimeout(async () => {
        this.pollTimer = null;
        if (gen !== this.pollGen) return;
        const started = this.ctx.clock.now();
        const goOn = await this.pollTick(roomId);
        // Ticks are 3 s apart from start to start; the next one still waits for this
        // one's answer, so two never overlap.
        const left = Math.max(0, ROOM_POLL_MS - (this.ctx.clock.now() - started));
        if (goOn && gen === this.pollGen && !this.ctx.disposed()) next(left);
      }, delay);
    };
    next(ROOM_POLL_MS);
  }

  /** One poll of the open room; answers whether the poll goes on. */
  async pollTick(roomId: string): Promise<boolean> {
    const ok = this.ctx.guard();
    const stillHere = () => ok() && !this.ctx.isRoomDeleted(roomId) && this.ctx.state().currentRoom === roomId;
    try {
      const clientId = this.ctx.state().clientId;
      const answer = await this.ctx.service.messages.page(
        roomId,
        { clientId, after: this.cursor, accessToken: this.ctx.routeToken() },
        { poll: true },
      );
      if (!ok()) return true;
      if (answer.status === 404) {
        this.ctx.removeRoom(roomId);
        return false;
      }
      if (!stillHere()) return true;
      if (answer.status === 403) {
        this.ctx.handleAccessDenied(roomId, answer);
        return false;
      }
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      if (!(Array.isArray(answer.body) || isRecord(answer.body))) throw new Error("Unreadable messages answer");
      const list = readMessageList(answer.body).filter(isShowable);
      this.takeMessages(roomId, list);
      const members = await this.ctx.service.members.list(roomId, clientId, { poll: true });
      if (members.ok && stillHere() && isRecord(members.body)) {
        const answer = readMembersAnswer(members.body);
        // The same members every 3 s must not redraw the page (and the message list with it).
        const shown = this.ctx.state();
        const same =
          answer.isOwner === shown.isOwner && JSON.stringify(answer.members) === JSON.stringify(shown.members);
        if (!same) this.ctx.set({ members: answer.members, isOwner: answer.isOwner });
      }
    } catch (error) {
      this.ctx.log.error("Polling error:", loggable(error));
    }
    return true;
  }

  /** New service messages of the open room into the view and the transcript cache. */
  private takeMessages(roomId: string, list: ServerMessage[]): void {
    if (list.length === 0) return;
    this.ctx.transcripts.remember(roomId, list);
    const fresh: ServerMessage[] = [];
    for (const message of list) {
      const key = seenKey(message);
      if (this.seenKeys.has(key)) continue;
      this.seenKeys.add(key);
      fresh.push(message);
    }
    this.noteServiceTimes(list);
    if (fresh.length === 0) {
      this.updateCursor();
      return;
    }
    const debug = this.ctx.debugMode();
    const clientId = this.ctx.state().clientId;
    // This client's own command output stays out of the view (its reply shows it);
    // another member's "SYSTEM" text is theirs to show, as the fold decides.
    const incoming = fresh
      .filter((m) => debug || !(hasSystemMarker(m) && (!m.client_id || m.client_id === clientId)))
      .map((m) => toChatMessage(m, { keepStatus: true }));
    if (incoming.length === 0) {
      this.updateCursor();
      return;
    }
    const shown = this.ctx.state().messages;
    const next = reconcilePollTick(shown, incoming, { clientId, keepSystem: debug });
    if (next !== shown) this.ctx.set({ messages: [...next] });
    else this.updateCursor();
  }

  /** The time of the newest message the poll need not fetch again, from service messages only. */
  updateCursor(): void {
    const s = this.ctx.state();
    if (s.messages.length === 0) return;
    const pending = s.currentRoom ? s.pendingJobs[s.currentRoom]?.jobId : undefined;
    for (let i = s.messages.length - 1; i >= 0; i--) {
      const m = s.messages[i];
      if (!m.jobId || isLocalJobId(m.jobId) || m.jobId === pending) continue;
      if (!m.createdAt || !this.serviceTimes.has(m.createdAt)) continue;
      this.cursor = m.createdAt;
      return;
    }
  }

  /** The poll cursor (for the view's debug panel and tests). */
  get pollCursor(): string | null {
    return this.cursor;
  }

  /** Service messages a job end took into the view, so the room poll does not take them again. */
  markSeen(list: readonly ServerMessage[]): void {
    for (const message of list) this.seenKeys.add(seenKey(message));
    this.noteServiceTimes(list);
  }
}
