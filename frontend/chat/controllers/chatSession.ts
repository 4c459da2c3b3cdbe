// The chat page's session and rooms, without React: the signed-in session
// and its re-checks, the room claim, the room list and its refreshes, the
// rooms deleted here, the room restore, a room's history and the 3-second
// room poll, and the room operations (create, join, share, members,
// nickname). Everything it needs from the page (fetch, storage, clock,
// navigation, dialogs) is passed in, so every timer and race runs under
// fake timers in tests. The view only reads `state` and calls the methods.
//
// Every step that waits notes the session (its key and the page's reset
// count) before the wait and drops its result when either changed: an answer
// that arrives after a sign-out, a sign-in or a page reset touches nothing.

import {
  BAN_INFO_KEY,
  CHAT_ROOMS_KEY as ROOMS_KEY,
  CHAT_ROOM_ID_KEY as ROOM_ID_KEY,
  CLIENT_ID_KEY,
  OAUTH_PENDING_KEY,
  TOKEN_KEY,
  USER_KEY,
} from "../../foundation/storageKeys";
import type { TranscriptCache } from "../transcripts/transcriptCache";
import { ModelCatalog, findTier, type TierId } from "../model/tiers";
import { roomIdFromInput, roomNickname } from "../model/rooms";
import { DeletedRooms } from "./deletedRooms";
import { ROOM_LIST_CAP, joinSharedRoom } from "./shareRoute";
import { queryString, servicePath } from "../api/http";
import { readMembersAnswer } from "../api/members";
import { readMessageList } from "../api/messages";
import { createRoomRestriction } from "../api/restriction";
import { isValidRoomId } from "../api/roomId";
import { accessHeader } from "../api/rooms";
import { readTokenBalance } from "../api/tokens";
import { isLocalJobId } from "../model/chatMessage";
import { mergeMessageLists, orderMessagesByJob } from "../model/order";
import { foldSystemOutputs, reconcilePollTick, seenKey, toChatMessage } from "../model/reconcile";
import { hasSystemMarker, isReservedNickname } from "../model/systemOutput";
import { redactText } from "../api/redact";
import {
  type BanInfo,
  type ChatMessage,
  type ChatUser,
  type PendingJob,
  type RoomEntry,
  type RoomMember,
  type ServerMessage,
  type ServerRoom,
  type TokenBalance,
} from "./records";
import {
  readStoredJson,
  readStoredText,
  removeStored,
  writeStoredJson,
  type ChatLog,
  type ChatStorage,
} from "./storedJson";
import { messageOf } from "../../foundation/errors";

/** The one cap of the stored room list, so the list never shrinks and grows back. */
export { ROOM_LIST_CAP };
export const RECHECK_MS = 60_000;
export const ROOM_POLL_MS = 3_000;
export const GRANT_NOTICE_MS = 5_000;
export const HISTORY_PAGE = 50;

export const SESSION_EXPIRED_NOTICE = "Your session has expired. Please sign in again.";
export const ACCESS_LOST_NOTICE = "You no longer have access to this room.";
export const CREATE_ROOM_FAILED = "Failed to create new room.";
export const JOIN_ROOM_FAILED = "Failed to join room.";
export const ROOM_NOT_FOUND_ALERT = "Room not found. Check the Room ID and try again.";
export const SHARE_FAILED = "Failed to share room";
export const SHARE_COPIED = "Share link copied!";
export const SHARE_PROMPT = "Copy this share link:";
export const RESERVED_NICKNAME = "That nickname is reserved for command output.";
export const MAKE_PRIVATE_FAILED = "Failed to make room private";
export const KICK_FAILED = "Failed to kick member";
export const ROOM_GONE_NOTICE = "This room is no longer available.";
export const SWITCH_FAILED_NOTICE = "Failed to switch rooms.";
export const DELETE_NOT_OWNER = "Only the room owner can delete this room.";
export const DELETE_FAILED = "Failed to delete room. Please try again.";
/** A failure answer is shown in a dialog: never a whole error page. */
export const KICK_TEXT_CAP = 300;

export function kickFailureText(body: unknown): string {
  let text = "";
  if (typeof body === "string") text = body;
  else if (isRecord(body)) {
    const said = body.error ?? body.message ?? body.detail;
    text = typeof said === "string" ? said : JSON.stringify(body);
  }
  text = text.trim();
  if (text === "" || /^<(!doctype|html|head|body)\b/i.test(text)) return KICK_FAILED;
  return text.length > KICK_TEXT_CAP ? text.slice(0, KICK_TEXT_CAP) + "…" : text;
}

export type ResetReason = "logout" | "expired";

export interface SessionReset {
  clientId: string;
  reason: ResetReason;
}

/** What the page shows; a new object on every change. */
export interface ChatSessionState {
  user: ChatUser | null;
  banInfo: BanInfo | null;
  /** A restriction raised by a room or job answer; stays for the page's life. */
  restriction: BanInfo | null;
  loading: boolean;
  sessionReset: SessionReset | null;
  clientId: string;
  nickname: string;
  rooms: RoomEntry[];
  currentRoom: string | null;
  messages: ChatMessage[];
  hasMoreHistory: boolean;
  members: RoomMember[];
  /** Whether members and visibility are the service's answer for the current room, not placeholders. */
  membersKnown: boolean;
  isOwner: boolean;
  visibility: "private" | "unlisted";
  pendingJobs: Record<string, PendingJob>;
  tierChoices: Record<string, TierId>;
  tokenBalance: TokenBalance | null;
  grantedNotice: number | null;
  roomError: string;
  roomNotice: string;
}

/** The job poller of the sending side; the session starts and stops its polls. */
export interface JobPort {
  pollJob(jobId: string, roomId: string, options: { remember: boolean }): void;
  stopRoom(roomId: string): void;
  stopAll(): void;
}

export interface ChatClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ChatIdentity {
  /** The client id, made and stored when there is none. */
  getClientId(): string;
  sessionKey(): string;
  signOutLocally(): string;
  getNickname(clientId: string): string;
  setNickname(clientId: string, nickname: string): void;
  /** The bearer token for the current service, or null. */
  token(): string | null;
}

export interface ChatDialogs {
  alert(text: string): void;
  prompt(text: string, value: string): void;
  copy(text: string): Promise<void>;
}

export interface ChatSessionEnv {
  apiBase: string;
  /** Service requests through the host's bridge (the service's headers added). */
  apiFetch(path: string, init?: RequestInit): Promise<Response>;
  /** The web view's own fetch, for the session calls. */
  plainFetch(url: string, init?: RequestInit): Promise<Response>;
  storage: ChatStorage;
  clock: ChatClock;
  navigate(path: string, options?: { replace?: boolean }): void;
  reload(): void;
  /** The room named by the hash route, and the access token of the page address's query. */
  route(): { roomId: string | null; accessToken: string | null };
  isHidden(): boolean;
  identity: ChatIdentity;
  resetMounts(): void;
  transcripts: Pick<TranscriptCache, "remember" | "forget" | "seed">;
  dialogs: ChatDialogs;
  settings(): { useRealUsername: boolean };
  debug?(): { debugMode?: boolean; balanceOverride?: number | null };
  jobs?: JobPort;
  models?: ModelCatalog;
  log?: ChatLog;
  timeouts?: Partial<RequestTimeouts>;
  /** Called after every page reset, so panels and dialogs of the view can close. */
  onPageReset?(reset: SessionReset): void;
}

export interface RequestTimeouts {
  session: number;
  history: number;
  poll: number;
  other: number;
  /** How long a sign-in waits for the room claim before it reloads. */
  claimWait: number;
}

const DEFAULT_TIMEOUTS: RequestTimeouts = {
  session: 15_000,
  history: 15_000,
  poll: 10_000,
  other: 15_000,
  claimWait: 5_000,
};

/** An answer read whole inside its time limit. */
export interface Answer {
  status: number;
  ok: boolean;
  /** The parsed JSON body, the text when it is not JSON, or undefined when empty. */
  body: unknown;
}

function roomPath(roomId: string, ...rest: string[]): string {
  return servicePath("api", "chat-rooms", roomId, ...rest);
}

function dateValue(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const ms = Date.parse(value);
    return Number.isFinite(ms) ? ms : 0;
  }
  return 0;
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

export class ChatSessionController {
  private readonly env: ChatSessionEnv;
  private readonly log: ChatLog;
  private readonly timeouts: RequestTimeouts;
  private readonly models: ModelCatalog;
  readonly deleted: DeletedRooms;

  private snapshot: ChatSessionState;
  private readonly listeners = new Set<() => void>();

  /** Raised by every page reset and by dispose: work of an older page drops its results. */
  private pageGen = 0;
  private disposed = false;
  private started = false;
  private checking = false;
  private restoreDone = false;
  private readonly handledResets = new Set<string>();
  private readonly inflight = new Set<AbortController>();

  private recheckTimer: unknown = null;
  private grantTimer: unknown = null;

  private pollSignature: string | null = null;
  private pollTimer: unknown = null;
  private pollGen = 0;

  private refreshSignature: string | null = null;
  private refreshing: Promise<void> | null = null;
  private refreshAgain = false;

  private nicknameSignature: string | null = null;

  /** `job_id-role-created_at` of every service message taken into the view. */
  private readonly seenKeys = new Set<string>();
  /** Times the service gave to messages of the current room; only these feed the cursor. */
  private serviceTimes = new Set<string>();
  private cursor: string | null = null;
  private cursorRoom: string | null = null;

  constructor(env: ChatSessionEnv) {
    this.env = env;
    this.log = env.log ?? console;
    this.timeouts = { ...DEFAULT_TIMEOUTS, ...env.timeouts };
    this.models =
      env.models ??
      new ModelCatalog({
        fetch: (url) => env.plainFetch(url),
        now: () => env.clock.now(),
        apiBase: () => env.apiBase,
        log: this.log,
      });
    this.deleted = new DeletedRooms(env.storage, env.apiBase, this.log);
    const clientId = env.identity.getClientId();
    const user = readStoredJson(env.storage, USER_KEY, this.log);
    const ban = readStoredJson(env.storage, BAN_INFO_KEY, this.log);
    this.snapshot = {
      user: isRecord(user) ? (user as ChatUser) : null,
      banInfo: isRecord(ban) ? ban : null,
      restriction: null,
      loading: true,
      sessionReset: null,
      clientId,
      nickname: "",
      rooms: this.storedRooms(),
      currentRoom: null,
      messages: [],
      hasMoreHistory: false,
      members: [],
      membersKnown: false,
      isOwner: false,
      visibility: "private",
      pendingJobs: {},
      tierChoices: {},
      tokenBalance: null,
      grantedNotice: null,
      roomError: "",
      roomNotice: "",
    };
    this.snapshot.nickname = this.nicknameFor(this.snapshot.user, clientId);
  }

  // ---- state ----

  get state(): ChatSessionState {
    return this.snapshot;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): ChatSessionState => this.snapshot;

  private set(patch: Partial<ChatSessionState>): void {
    if (this.disposed) return;
    const next = { ...this.snapshot, ...patch };
    if ("user" in patch || "clientId" in patch) next.nickname = this.nicknameFor(next.user, next.clientId);
    const roomsChanged = "rooms" in patch && patch.rooms !== this.snapshot.rooms;
    this.snapshot = next;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        this.log.warn("[ChatSession] listener failed:", error);
      }
    }
    if (roomsChanged && this.isCurrentSession()) this.env.transcripts.seed(next.rooms);
    this.react();
  }

  private nicknameFor(user: ChatUser | null, clientId: string): string {
    return roomNickname(user, this.env.settings().useRealUsername !== false, this.env.identity.getNickname(clientId));
  }

  // ---- the session tokens ----

  private storedClientId(): string | null {
    return readStoredText(this.env.storage, CLIENT_ID_KEY);
  }

  /** The page still shows the stored identity. */
  isCurrentSession(): boolean {
    return !this.disposed && this.snapshot.clientId === this.storedClientId();
  }

  /** A check that the session, the identity and the page are still those of now. */
  private guard(): () => boolean {
    const key = this.env.identity.sessionKey();
    const gen = this.pageGen;
    return () =>
      !this.disposed && gen === this.pageGen && this.env.identity.sessionKey() === key && this.isCurrentSession();
  }

  private sessionHeld(): boolean {
    return readStoredText(this.env.storage, USER_KEY) !== null || readStoredText(this.env.storage, TOKEN_KEY) !== null;
  }

  // ---- requests ----

  /**
   * Sends a request and reads its answer whole within `ms`; a page reset
   * aborts it. Network failures and time-outs reject.
   */
  private async request(transport: "api" | "plain", url: string, init: RequestInit, ms: number): Promise<Answer> {
    const controller = new AbortController();
    this.inflight.add(controller);
    const timer = this.env.clock.setTimeout(
      () => controller.abort(new DOMException("The request timed out.", "TimeoutError")),
      ms,
    );
    try {
      const send = transport === "api" ? this.env.apiFetch : this.env.plainFetch;
      const response = await send(url, { ...init, signal: controller.signal });
      const text = await response.text();
      let body: unknown = undefined;
      if (text !== "") {
        try {
          body = JSON.parse(text);
        } catch {
          body = text;
        }
      }
      return { status: response.status, ok: response.ok, body };
    } finally {
      this.env.clock.clearTimeout(timer);
      this.inflight.delete(controller);
    }
  }

  private api(path: string, init: RequestInit = {}, ms = this.timeouts.other): Promise<Answer> {
    return this.request("api", path, init, ms);
  }

  private jsonInit(method: string, body: unknown, headers: Record<string, string> = {}): RequestInit {
    return { method, headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) };
  }

  private authHeaders(): Record<string, string> {
    const token = this.env.identity.token();
    return token ? { Authorization: `Bearer ${token}` } : {};
  }

  // ---- lifecycle ----

  /** Runs the first session check and starts the re-checks. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    this.scheduleRecheck();
    void this.validateSession(true);
  }

  dispose(): void {
    if (this.disposed) return;
    this.stopPageWork();
    if (this.recheckTimer !== null) this.env.clock.clearTimeout(this.recheckTimer);
    this.recheckTimer = null;
    this.disposed = true;
    this.pageGen++;
    this.listeners.clear();
  }

  private scheduleRecheck(): void {
    this.recheckTimer = this.env.clock.setTimeout(() => {
      this.recheckTimer = null;
      if (this.disposed) return;
      this.maybeRecheck();
      this.scheduleRecheck();
    }, RECHECK_MS);
  }

  private maybeRecheck(): void {
    if (this.env.isHidden() || !this.sessionHeld()) return;
    void this.validateSession(false);
  }

  /** Window focus: a session re-check and a room list refresh. */
  handleFocus(): void {
    if (this.disposed) return;
    this.maybeRecheck();
    void this.refreshRoomList();
  }

  handleVisibilityChange(): void {
    if (this.disposed) return;
    this.maybeRecheck();
  }

  /** A change another page instance made to local storage. */
  handleStorage(key: string | null): void {
    if (this.disposed) return;
    if (key === CLIENT_ID_KEY) {
      if (this.sessionHeld()) {
        void this.validateSession(false);
      } else {
        this.env.resetMounts();
        const clientId = this.storedClientId() ?? this.env.identity.getClientId();
        this.set({ user: null, sessionReset: { clientId, reason: "logout" } });
        this.pageReset({ clientId, reason: "logout" });
        return;
      }
    }
    if (!this.isCurrentSession()) return;
    const rooms = this.storedRooms();
    this.set({ rooms });
    const current = this.snapshot.currentRoom;
    if (current && this.deleted.isRoomDeleted(current)) this.removeRoom(current, { deleted: false });
  }

  // ---- session check ----

  revalidateSession(): Promise<void> {
    return this.validateSession(false);
  }

  async validateSession(initial = false): Promise<void> {
    if (this.checking || this.disposed) return;
    this.checking = true;
    try {
      const key = this.env.identity.sessionKey();
      const gen = this.pageGen;
      const stale = () => this.disposed || gen !== this.pageGen || this.env.identity.sessionKey() !== key;
      const held = this.sessionHeld();
      const clientId = this.storedClientId();
      const headers: Record<string, string> = { ...this.authHeaders() };
      if (clientId) headers["X-Client-ID"] = clientId;
      const url = `${this.env.apiBase}${servicePath("auth", "me")}${queryString({ client_id: clientId })}`;
      const answer = await this.request("plain", url, { credentials: "include", headers }, this.timeouts.session);
      if (stale()) return;
      if (answer.status === 401 || answer.status === 404) {
        if (held) this.resetSession("expired");
        else this.set({ user: null });
        return;
      }
      if (answer.status === 403) {
        const body = isRecord(answer.body) ? answer.body : {};
        if (body.banned) this.raiseCheckRestriction(body);
        return;
      }
      if (!answer.ok) return;
      if (!isRecord(answer.body)) return;
      if (answer.body.banned) {
        this.raiseCheckRestriction(answer.body);
        return;
      }
      removeStored(this.env.storage, BAN_INFO_KEY, this.log);
      writeStoredJson(this.env.storage, USER_KEY, answer.body, this.log);
      this.set({ banInfo: null, user: answer.body as ChatUser });
      if (initial) {
        const again = this.guard();
        await this.syncRooms();
        if (!again()) return;
        if (readStoredText(this.env.storage, OAUTH_PENDING_KEY) === "true") {
          removeStored(this.env.storage, OAUTH_PENDING_KEY, this.log);
          this.env.reload();
        }
      }
    } catch {
      // A failed check leaves the session as it was; the next one tries again.
    } finally {
      this.checking = false;
      if (this.snapshot.loading && !this.disposed) {
        this.set({ loading: false });
        void this.restoreRoom();
      }
    }
  }

  private raiseCheckRestriction(body: Record<string, unknown>): void {
    const ban = isRecord(body.ban_info) ? body.ban_info : body;
    writeStoredJson(this.env.storage, BAN_INFO_KEY, ban, this.log);
    this.set({ banInfo: ban });
  }

  setBanInfo(ban: BanInfo | null): void {
    this.set({ banInfo: ban });
  }

  /** A restriction from a room or job answer: shown at once, stored, and no room poll runs under it. */
  setRestriction(ban: BanInfo | null): void {
    if (!this.isCurrentSession()) return;
    try {
      if (ban) this.env.storage.setItem(BAN_INFO_KEY, JSON.stringify(ban));
      else this.env.storage.removeItem(BAN_INFO_KEY);
    } catch {
      // The restriction holds for this page whether or not it could be stored.
    }
    this.set({ restriction: ban, banInfo: ban });
  }

  // ---- room claim ----

  /**
   * Claims this client's anonymous rooms for the signed-in user, then takes
   * the user's room list. The open room is named only when this client owns
   * it, and only as the hash route names it.
   */
  async syncRooms(): Promise<void> {
    const clientId = this.storedClientId();
    if (!clientId) {
      this.log.log("No client_id, skipping room sync");
      return;
    }
    try {
      const key = this.env.identity.sessionKey();
      const stale = () => this.disposed || this.env.identity.sessionKey() !== key;
      // The service knows the anonymous client by its header; the body names it as well.
      const headers = { ...this.authHeaders(), "X-Client-Id": clientId };
      const body: Record<string, string> = { client_id: clientId };
      const routeRoom = this.env.route().roomId;
      if (
        routeRoom &&
        isValidRoomId(routeRoom) &&
        routeRoom.length <= 20 &&
        routeRoom === this.snapshot.currentRoom &&
        this.snapshot.isOwner
      ) {
        body.room_id = routeRoom;
      }
      const claim = await this.request(
        "plain",
        `${this.env.apiBase}${servicePath("api", "claim-rooms")}`,
        { ...this.jsonInit("POST", body, headers), credentials: "include" },
        this.timeouts.other,
      );
      if (stale()) return;
      if (claim.ok) this.log.log("Claimed anonymous rooms for user");
      else this.log.log("Claim rooms returned:", claim.status);
      const mine = await this.request(
        "plain",
        `${this.env.apiBase}${servicePath("api", "my-rooms")}${queryString({ client_id: clientId })}`,
        { credentials: "include", headers: { "Content-Type": "application/json", ...headers } },
        this.timeouts.other,
      );
      if (stale()) return;
      if (!mine.ok || !Array.isArray(mine.body)) {
        this.log.log("My-rooms returned:", mine.status);
        return;
      }
      const merged = await this.mergeRoomLists(mine.body, this.storedRooms(), (id) =>
        this.request(
          "plain",
          `${this.env.apiBase}${servicePath("api", "chat-rooms", id)}`,
          { credentials: "include", headers: { "Content-Type": "application/json", ...headers } },
          this.timeouts.other,
        ),
      );
      if (stale()) return;
      const rooms = this.deleted.filterDeletedRooms<RoomEntry>(merged).slice(0, ROOM_LIST_CAP);
      writeStoredJson(this.env.storage, ROOMS_KEY, rooms, this.log);
      if (this.isCurrentSession()) this.set({ rooms });
    } catch (error) {
      this.log.error("Failed to sync rooms:", loggable(error));
    }
  }

  // ---- sign-in and sign-out ----

  resetSession(reason: ResetReason): void {
    this.env.resetMounts();
    const clientId = this.env.identity.signOutLocally();
    const reset = { clientId, reason };
    this.set({ user: null, sessionReset: reset });
    this.pageReset(reset);
  }

  /** After the sign-in dialog: the user is stored, the claim gets up to 5 s, then the page reloads. */
  async login(user: ChatUser): Promise<void> {
    writeStoredJson(this.env.storage, USER_KEY, user, this.log);
    this.set({ sessionReset: null, user, loading: false });
    let timer: unknown = null;
    const bound = new Promise<void>((resolve) => {
      timer = this.env.clock.setTimeout(resolve, this.timeouts.claimWait);
    });
    await Promise.race([this.syncRooms(), bound]);
    this.env.clock.clearTimeout(timer);
    if (!this.disposed) this.env.reload();
  }

  /** Tells the service to end the session (with the token, so it can revoke it), then resets here. */
  async logout(): Promise<void> {
    try {
      await this.request(
        "plain",
        `${this.env.apiBase}${servicePath("auth", "logout")}`,
        { method: "POST", credentials: "include", headers: this.authHeaders() },
        this.timeouts.other,
      );
    } catch {
      // Signing out here goes on whatever the service said.
    }
    if (!this.disposed) this.resetSession("logout");
  }

  // ---- page reset ----

  private stopPageWork(): void {
    this.env.jobs?.stopAll();
    this.stopPoll();
    for (const controller of [...this.inflight])
      controller.abort(new DOMException("The page was reset.", "AbortError"));
    this.inflight.clear();
    if (this.grantTimer !== null) this.env.clock.clearTimeout(this.grantTimer);
    this.grantTimer = null;
  }

  private pageReset(reset: SessionReset): void {
    if (this.handledResets.has(reset.clientId)) return;
    this.handledResets.add(reset.clientId);
    this.pageGen++;
    this.restoreDone = true;
    this.stopPageWork();
    this.seenKeys.clear();
    this.serviceTimes = new Set();
    this.cursor = null;
    this.cursorRoom = null;
    this.set({
      clientId: reset.clientId,
      rooms: [],
      messages: [],
      hasMoreHistory: false,
      currentRoom: null,
      pendingJobs: {},
      members: [],
      membersKnown: false,
      isOwner: false,
      tierChoices: {},
      tokenBalance: null,
      grantedNotice: null,
      visibility: "private",
      roomError: "",
      roomNotice: reset.reason === "expired" ? SESSION_EXPIRED_NOTICE : "",
    });
    this.env.onPageReset?.(reset);
    this.env.navigate("/", { replace: true });
  }

  // ---- after every change: which background work should run ----

  private react(): void {
    if (this.disposed || !this.started) return;
    const s = this.snapshot;
    const key = this.env.identity.sessionKey();

    const pollWanted = !!s.currentRoom && !s.restriction && !s.loading && this.isCurrentSession();
    const pollSignature = pollWanted ? JSON.stringify([s.currentRoom, s.clientId, key, this.pageGen]) : null;
    if (pollSignature !== this.pollSignature) {
      this.stopPoll();
      this.pollSignature = pollSignature;
      if (pollSignature) this.startPoll(s.currentRoom as string);
    }

    if (!s.loading) {
      const refreshSignature = JSON.stringify([s.user?.id ?? null, s.clientId, key]);
      if (refreshSignature !== this.refreshSignature) {
        this.refreshSignature = refreshSignature;
        void this.refreshRoomList();
      }
      const nicknameSignature = JSON.stringify([s.currentRoom, s.nickname, key]);
      if (nicknameSignature !== this.nicknameSignature) {
        this.nicknameSignature = nicknameSignature;
        const room = s.currentRoom;
        if (room && this.isCurrentSession()) {
          this.syncRoomNickname(room).catch((error) =>
            this.log.warn("Failed to synchronize room nickname:", loggable(error)),
          );
        }
      }
    }

    if (s.currentRoom !== this.cursorRoom) {
      // A cursor belongs to one room: the next room's first poll must not skip its messages.
      this.cursorRoom = s.currentRoom;
      this.cursor = null;
      this.serviceTimes = new Set();
    }
    this.updateCursor();
  }

  /** The time of the newest message the poll need not fetch again, from service messages only. */
  private updateCursor(): void {
    const s = this.snapshot;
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

  // ---- room list ----

  private storedRooms(): RoomEntry[] {
    const stored = readStoredJson(this.env.storage, ROOMS_KEY, this.log);
    return this.deleted.filterDeletedRooms<RoomEntry>(stored);
  }

  setRoomList(list: RoomEntry[]): void {
    if (!this.isCurrentSession()) return;
    const rooms = this.deleted.filterDeletedRooms<RoomEntry>(list).slice(0, ROOM_LIST_CAP);
    writeStoredJson(this.env.storage, ROOMS_KEY, rooms, this.log);
    this.set({ rooms });
  }

  touchRoom(roomId: string, lastMessage = "", isShared = false): void {
    if (!this.isCurrentSession() || this.deleted.isRoomDeleted(roomId)) return;
    const now = this.env.clock.now();
    const rooms = this.snapshot.rooms;
    const existing = rooms.find((room) => room.id === roomId);
    const entry: RoomEntry = existing
      ? { ...existing, lastMessage, updatedAt: now, isShared }
      : { id: roomId, lastMessage, createdAt: now, updatedAt: now, isShared };
    this.setRoomList([entry, ...rooms.filter((room) => room.id !== roomId)]);
  }

  /** Forgets a room here: list, transcript, its polls and pending job; closes it when open. */
  removeRoom(roomId: string, options: { deleted?: boolean } = {}): void {
    if (!this.isCurrentSession()) return;
    if (options.deleted ?? true) this.deleted.markRoomDeleted(roomId);
    this.env.transcripts.forget(roomId);
    const rooms = this.snapshot.rooms.filter((room) => room.id !== roomId);
    const stored = this.storedRooms().filter((room) => room.id !== roomId);
    writeStoredJson(this.env.storage, ROOMS_KEY, stored, this.log);
    this.env.jobs?.stopRoom(roomId);
    const pendingJobs = { ...this.snapshot.pendingJobs };
    delete pendingJobs[roomId];
    if (this.snapshot.currentRoom === roomId) {
      removeStored(this.env.storage, ROOM_ID_KEY, this.log);
      this.set({
        rooms,
        pendingJobs,
        currentRoom: null,
        messages: [],
        members: [],
        membersKnown: false,
        isOwner: false,
        hasMoreHistory: false,
      });
      this.env.navigate("/", { replace: true });
    } else {
      this.set({ rooms, pendingJobs });
    }
  }

  /** A 403 about a room: a restriction, or this client lost the room. Answers whether it was a restriction. */
  handleAccessDenied(roomId: string, answer: Answer): boolean {
    const body = isRecord(answer.body) ? answer.body : {};
    if (!this.isCurrentSession()) return false;
    const restricted = !!body.banned || body.ban_info !== undefined;
    if (restricted) {
      this.setRestriction(isRecord(body.ban_info) ? body.ban_info : body);
    } else {
      this.removeRoom(roomId, { deleted: false });
      this.set({ roomNotice: ACCESS_LOST_NOTICE });
    }
    void this.validateSession(false);
    return restricted;
  }

  /**
   * The service's list with the local one: the service's rooms first, then
   * local rooms it did not list but still answers for; a room answering 404
   * is gone for good.
   */
  async mergeRoomLists(
    server: unknown[],
    local: RoomEntry[],
    verify: (roomId: string) => Promise<Answer>,
  ): Promise<RoomEntry[]> {
    const key = this.env.identity.sessionKey();
    const fromServer: RoomEntry[] = [];
    for (const raw of this.deleted.filterDeletedRooms<ServerRoom>(server)) {
      const room = raw as ServerRoom & { id: string };
      const created = typeof room.created_at === "string" || typeof room.created_at === "number" ? room.created_at : "";
      const last = room.last_message_at;
      fromServer.push({
        id: room.id,
        createdAt: created,
        updatedAt: typeof last === "string" || typeof last === "number" ? last : created,
        lastMessage: typeof room.last_message === "string" ? room.last_message : "",
        isShared: room.visibility === "unlisted",
      });
    }
    const listed = new Set(fromServer.map((room) => room.id));
    const unlisted = this.deleted.filterDeletedRooms<RoomEntry>(local).filter((room) => !listed.has(room.id));
    const kept = await Promise.all(
      unlisted.map(async (room) => {
        try {
          const answer = await verify(room.id);
          if (answer.status === 401 || answer.status === 403) return null;
          if (answer.status === 404) {
            if (this.env.identity.sessionKey() === key) this.deleted.markRoomDeleted(room.id);
            return null;
          }
        } catch {
          // An unreachable service proves nothing about the room.
        }
        return room;
      }),
    );
    const all = [...fromServer, ...kept.filter((room): room is RoomEntry => room !== null)];
    return this.deleted
      .filterDeletedRooms<RoomEntry>(all)
      .sort((a, b) => dateValue(b.updatedAt ?? b.createdAt) - dateValue(a.updatedAt ?? a.createdAt));
  }

  /** The room list from the service, merged with the stored one; one refresh at a time. */
  refreshRoomList(): Promise<void> {
    if (this.refreshing) {
      this.refreshAgain = true;
      return this.refreshing;
    }
    this.refreshing = (async () => {
      try {
        do {
          this.refreshAgain = false;
          await this.refreshOnce();
        } while (this.refreshAgain && !this.disposed);
      } finally {
        this.refreshing = null;
      }
    })();
    return this.refreshing;
  }

  private async refreshOnce(): Promise<void> {
    if (this.snapshot.loading || !this.isCurrentSession()) return;
    const ok = this.guard();
    const old = this.storedRooms();
    const oldIds = new Set(old.map((room) => room.id));
    let rooms = old;
    try {
      const clientId = this.snapshot.clientId;
      const answer = await this.api(servicePath("api", "my-rooms") + queryString({ client_id: clientId }));
      if (answer.ok && Array.isArray(answer.body)) {
        rooms = await this.mergeRoomLists(answer.body, old, (id) => this.api(servicePath("api", "chat-rooms", id)));
      }
    } catch (error) {
      this.log.error("Failed to fetch my-rooms:", loggable(error));
    }
    if (!ok()) return;
    rooms = this.deleted.filterDeletedRooms<RoomEntry>(rooms).slice(0, ROOM_LIST_CAP);
    writeStoredJson(this.env.storage, ROOMS_KEY, rooms, this.log);
    this.set({ rooms });
    const current = this.snapshot.currentRoom;
    if (current && oldIds.has(current) && !rooms.some((room) => room.id === current)) {
      this.removeRoom(current, { deleted: this.deleted.isRoomDeleted(current) });
    }
  }

  // ---- rooms ----

  private routeToken(): string | null {
    return this.env.route().accessToken;
  }

  /** A shared room's token travels in its header, never in an address that logs keep. */
  async joinRoom(roomId: string, shareToken: string | null = null): Promise<Answer> {
    const answer = await this.api(
      roomPath(roomId, "join"),
      this.jsonInit(
        "POST",
        { client_id: this.snapshot.clientId, nickname: this.snapshot.nickname },
        accessHeader(shareToken),
      ),
    );
    if (answer.ok) {
      await this.syncRoomNickname(roomId).catch((error) =>
        this.log.warn("Failed to synchronize room nickname:", loggable(error)),
      );
    }
    return answer;
  }

  async syncRoomNickname(roomId: string): Promise<void> {
    const answer = await this.api(
      roomPath(roomId, "nickname"),
      this.jsonInit("PUT", { client_id: this.snapshot.clientId, nickname: this.snapshot.nickname }),
    );
    if (!answer.ok) throw new Error("Failed to synchronize room nickname");
  }

  private makeCurrent(roomId: string): void {
    writeStoredJson(this.env.storage, ROOM_ID_KEY, roomId, this.log);
    // Until the members answer comes, the room's members and visibility are not known.
    this.set({ currentRoom: roomId, membersKnown: false });
  }

  /** A new room owned by this client; answers its id, or null. */
  async createRoom(): Promise<string | null> {
    const ok = this.guard();
    const clientId = this.snapshot.clientId;
    let answer: Answer;
    try {
      answer = await this.api(
        servicePath("api", "chat-rooms"),
        this.jsonInit("POST", { owner_id: clientId, client_id: clientId }),
      );
    } catch (error) {
      this.log.error("Failed to create room:", loggable(error));
      if (ok()) this.set({ roomError: CREATE_ROOM_FAILED });
      return null;
    }
    if (!ok()) return null;
    if (answer.status === 403) {
      this.setRestriction(createRoomRestriction(answer.body));
      return null;
    }
    const id = isRecord(answer.body) ? answer.body.id : undefined;
    if (!answer.ok || typeof id !== "string" || id === "") {
      this.log.error("Failed to create room:", loggable(new Error("Failed to create chat room")));
      this.set({ roomError: CREATE_ROOM_FAILED });
      return null;
    }
    await this.syncRoomNickname(id).catch((error) =>
      this.log.warn("Failed to synchronize room nickname:", loggable(error)),
    );
    if (!ok() || this.deleted.isRoomDeleted(id)) return null;
    this.makeCurrent(id);
    this.touchRoom(id);
    this.set({ messages: [], hasMoreHistory: false, isOwner: true, visibility: "private", members: [], roomError: "" });
    this.env.navigate("/" + id, { replace: true });
    void this.fetchMembers(id);
    return id;
  }

  /** Joins the room typed into the join field (in its shown form or not). */
  async joinRoomById(input: string): Promise<void> {
    const roomId = roomIdFromInput(input);
    if (!roomId) return;
    if (!isValidRoomId(roomId)) {
      this.env.dialogs.alert(ROOM_NOT_FOUND_ALERT);
      return;
    }
    const ok = this.guard();
    try {
      const answer = await this.joinRoom(roomId);
      if (!ok()) return;
      if (answer.status === 404) {
        this.env.dialogs.alert(ROOM_NOT_FOUND_ALERT);
        return;
      }
      if (answer.status === 403) {
        this.handleAccessDenied(roomId, answer);
        return;
      }
      if (!answer.ok) throw new Error("Failed to join room");
      if (this.deleted.isRoomDeleted(roomId)) return;
      this.makeCurrent(roomId);
      this.touchRoom(roomId);
      const isOwner = isRecord(answer.body) && answer.body.is_owner === true;
      this.set({ isOwner, roomError: "" });
      this.env.navigate("/" + roomId, { replace: true });
      await this.fetchMembers(roomId);
      await this.loadRoomHistory(roomId);
    } catch (error) {
      this.log.error("Failed to join room:", loggable(error));
      if (ok()) this.set({ roomError: JOIN_ROOM_FAILED });
    }
  }

  /** Opens a room of the list (the sidebar's switch). */
  async openRoom(roomId: string): Promise<void> {
    if (!isValidRoomId(roomId) || this.deleted.isRoomDeleted(roomId) || !this.isCurrentSession()) return;
    this.makeCurrent(roomId);
    this.set({ messages: [], members: [], isOwner: false, hasMoreHistory: false, visibility: "private" });
    this.env.navigate("/" + roomId, { replace: true });
    await this.fetchMembers(roomId);
    await this.loadRoomHistory(roomId);
  }

  /** Makes the open room reachable by link and hands the link out. */
  async shareRoom(): Promise<string | null> {
    const roomId = this.snapshot.currentRoom;
    if (!roomId) return null;
    if (this.snapshot.visibility === "private") {
      const ok = this.guard();
      try {
        const answer = await this.api(
          roomPath(roomId, "visibility"),
          this.jsonInit("PUT", { client_id: this.snapshot.clientId, visibility: "unlisted" }),
        );
        if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      } catch (error) {
        this.log.error("Failed to update visibility:", loggable(error));
        this.env.dialogs.alert(SHARE_FAILED);
        return null;
      }
      if (!ok()) return null;
      this.set({ visibility: "unlisted" });
      this.touchRoom(roomId, this.snapshot.rooms.find((r) => r.id === roomId)?.lastMessage ?? "", true);
    }
    const link = `${this.env.apiBase}${servicePath("chat", "share", roomId)}`;
    try {
      await this.env.dialogs.copy(link);
      this.env.dialogs.alert(`${SHARE_COPIED}\n\n${link}`);
    } catch {
      this.env.dialogs.prompt(SHARE_PROMPT, link);
    }
    return link;
  }

  async fetchMembers(roomId: string): Promise<void> {
    const ok = this.guard();
    try {
      const answer = await this.api(roomPath(roomId, "members") + queryString({ client_id: this.snapshot.clientId }));
      if (!answer.ok || !ok() || this.deleted.isRoomDeleted(roomId) || this.snapshot.currentRoom !== roomId) return;
      const { members, isOwner, visibility } = readMembersAnswer(answer.body);
      this.set({
        members,
        // An answer that does not name the room's visibility leaves it unknown.
        membersKnown: visibility !== undefined,
        isOwner,
        visibility: visibility === "unlisted" ? "unlisted" : "private",
      });
    } catch (error) {
      this.log.error("Failed to fetch members:", loggable(error));
    }
  }

  /** The nickname field of the members panel: this room's and the stored nickname. */
  async changeNickname(text: string): Promise<void> {
    const nickname = text.trim();
    if (!nickname) return;
    // "SYSTEM" marks command output in a room; no member may write under it.
    if (isReservedNickname(nickname)) {
      this.log.error("Failed to update nickname:", loggable(new Error(RESERVED_NICKNAME)));
      return;
    }
    const roomId = this.snapshot.currentRoom;
    const clientId = this.snapshot.clientId;
    if (roomId) {
      try {
        const answer = await this.api(
          roomPath(roomId, "nickname"),
          this.jsonInit("PUT", { client_id: clientId, nickname }),
        );
        if (!answer.ok) throw new Error("Failed to update nickname");
      } catch (error) {
        this.log.error("Failed to update nickname:", loggable(error));
        return;
      }
    }
    this.env.identity.setNickname(clientId, nickname);
    this.set({ nickname: this.nicknameFor(this.snapshot.user, clientId) });
    if (roomId) await this.fetchMembers(roomId);
  }

  /** The share route: joins by link, notes the room and hands over to the chat page. */
  joinSharedRoom(roomId: string): Promise<{ error: string } | { roomId: string }> {
    return joinSharedRoom(
      {
        apiBase: this.env.apiBase,
        apiFetch: this.env.apiFetch,
        storage: this.env.storage,
        clientId: this.env.identity.getClientId(),
        now: () => this.env.clock.now(),
        navigate: this.env.navigate,
        log: this.log,
      },
      roomId,
    );
  }

  setTierChoice(roomId: string, tier: TierId): void {
    this.set({ tierChoices: { ...this.snapshot.tierChoices, [roomId]: tier } });
  }

  // ---- pending jobs ----

  setPendingJob(roomId: string, job: PendingJob): void {
    this.set({ pendingJobs: { ...this.snapshot.pendingJobs, [roomId]: job } });
  }

  /** Clears a room's pending job, but only when it still is the job that ended. */
  clearPendingJob(roomId: string, jobId: string): void {
    if (this.snapshot.pendingJobs[roomId]?.jobId !== jobId) return;
    const pendingJobs = { ...this.snapshot.pendingJobs };
    delete pendingJobs[roomId];
    this.set({ pendingJobs });
  }

  // ---- hooks of the turn controller ----

  /** Changes the open room's shown list; nothing when another room (or none) is open. */
  updateMessages(roomId: string, update: (messages: ChatMessage[]) => ChatMessage[]): void {
    if (!this.isCurrentSession() || this.snapshot.currentRoom !== roomId) return;
    const next = update(this.snapshot.messages);
    if (next !== this.snapshot.messages) this.set({ messages: next });
  }

  /** Service messages a job end took into the view, so the room poll does not take them again. */
  markSeen(list: readonly ServerMessage[]): void {
    for (const message of list) this.seenKeys.add(seenKey(message));
    this.noteServiceTimes(list);
  }

  /** A change to the signed-in user the page learnt of (a new e-mail address). */
  updateUser(patch: Partial<ChatUser>): void {
    const user = this.snapshot.user;
    if (!user || !this.isCurrentSession()) return;
    this.set({ user: { ...user, ...patch } });
  }

  // ---- room restore ----

  /** Once per page life, after the first session check: opens the route's room or the stored one. */
  private async restoreRoom(): Promise<void> {
    if (this.restoreDone || this.disposed) return;
    this.restoreDone = true;
    const ok = this.guard();
    void this.fetchTokenBalance();
    void this.models.fetchModels();
    const route = this.env.route();
    let roomId: string | null = route.roomId && isValidRoomId(route.roomId) ? route.roomId : null;
    const fromRoute = roomId !== null;
    if (!roomId) {
      const stored = readStoredJson(this.env.storage, ROOM_ID_KEY, this.log);
      roomId = isValidRoomId(stored) ? stored : null;
    }
    if (!roomId) {
      this.set({ currentRoom: null, messages: [] });
      return;
    }
    let isOwner: boolean | null = null;
    try {
      const answer = await this.joinRoom(roomId, route.accessToken);
      if (!ok()) return;
      if (answer.status === 404) {
        this.removeRoom(roomId);
        removeStored(this.env.storage, ROOM_ID_KEY, this.log);
        this.env.navigate("/", { replace: true });
        this.set({ currentRoom: null, messages: [] });
        return;
      }
      if (answer.status === 403) {
        this.handleAccessDenied(roomId, answer);
        return;
      }
      if (answer.ok) isOwner = isRecord(answer.body) && answer.body.is_owner === true;
    } catch (error) {
      this.log.error("Error joining room:", loggable(error));
    }
    if (!ok() || this.deleted.isRoomDeleted(roomId)) return;
    this.makeCurrent(roomId);
    if (isOwner !== null) this.set({ isOwner });
    this.touchRoom(roomId);
    if (!fromRoute) this.env.navigate("/" + roomId, { replace: true });
    await this.fetchMembers(roomId);
    if (!ok()) return;
    await this.loadRoomHistory(roomId);
  }

  // ---- history ----

  private noteServiceTimes(messages: readonly ServerMessage[]): void {
    for (const message of messages) {
      if (typeof message.created_at === "string" && message.created_at !== "")
        this.serviceTimes.add(message.created_at);
    }
  }

  async loadRoomHistory(roomId: string): Promise<void> {
    const ok = this.guard();
    let answer: Answer;
    try {
      answer = await this.api(
        roomPath(roomId, "messages") + queryString({ client_id: this.snapshot.clientId, limit: HISTORY_PAGE }),
        { headers: accessHeader(this.routeToken()) },
        this.timeouts.history,
      );
    } catch (error) {
      this.log.error("Failed to load chat history:", loggable(error));
      return;
    }
    if (!ok()) return;
    if (answer.status === 404) {
      this.removeRoom(roomId);
      return;
    }
    if (answer.status === 403) {
      this.handleAccessDenied(roomId, answer);
      return;
    }
    if (!answer.ok || !(Array.isArray(answer.body) || isRecord(answer.body))) {
      this.log.error("Failed to load chat history:", loggable(new Error("Failed to load chat history")));
      return;
    }
    if (this.deleted.isRoomDeleted(roomId) || this.snapshot.currentRoom !== roomId) return;
    const body = answer.body;
    const room = isRecord(body) && isRecord(body.room) ? body.room : {};
    const patch: Partial<ChatSessionState> = {};
    if (room.visibility === "unlisted" || room.visibility === "private") patch.visibility = room.visibility;
    const tier = findTier(room.model);
    if (tier) patch.tierChoices = { ...this.snapshot.tierChoices, [roomId]: tier.id };
    const page = readMessageList(body);
    const list = page.filter(isShowable);
    this.env.transcripts.remember(roomId, list);
    patch.hasMoreHistory = page.length === HISTORY_PAGE;
    const shown = foldSystemOutputs(
      orderMessagesByJob(list.map((m) => toChatMessage(m, { keepStatus: true }))),
      this.debugMode(),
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
        ...this.snapshot.pendingJobs,
        [roomId]: {
          jobId: String(last.job_id),
          statusDetail: String(last.status),
          createdAt: last.created_at as string,
        },
      };
    }
    this.set(patch);
    // Every pending job of the room is followed, not only the one the marker shows.
    for (const message of pending) {
      const jobId = typeof message.job_id === "string" ? message.job_id : "";
      if (jobId && !isLocalJobId(jobId)) this.env.jobs?.pollJob(jobId, roomId, { remember: false });
    }
    if (list.length > 0) {
      const content = list[list.length - 1].content;
      this.touchRoom(
        roomId,
        typeof content === "string" ? content.slice(0, 50) : "",
        this.snapshot.visibility === "unlisted",
      );
    }
  }

  /**
   * The page of messages before the oldest one shown. An error answer is a
   * failure, not the end of history: the button stays for another try.
   */
  async loadOlderMessages(): Promise<void> {
    const roomId = this.snapshot.currentRoom;
    const first = this.snapshot.messages[0];
    if (!roomId || !first) return;
    const ok = this.guard();
    try {
      const answer = await this.api(
        roomPath(roomId, "messages") +
          queryString({ client_id: this.snapshot.clientId, limit: HISTORY_PAGE, before: first.createdAt ?? "" }),
        { headers: accessHeader(this.routeToken()) },
        this.timeouts.history,
      );
      if (!answer.ok || !(Array.isArray(answer.body) || isRecord(answer.body)))
        throw new Error(`HTTP ${answer.status}`);
      if (!ok() || this.deleted.isRoomDeleted(roomId) || this.snapshot.currentRoom !== roomId) return;
      const page = readMessageList(answer.body);
      this.env.transcripts.remember(roomId, page);
      const current = this.snapshot.messages;
      // A message without a job id has no key to repeat: it is always new.
      const have = new Set(current.filter((m) => m.jobId).map((m) => `${m.jobId}-${m.role}`));
      const older = page
        .filter(isShowable)
        .map((m) => toChatMessage(m, { keepStatus: true }))
        .filter((m) => !m.jobId || !have.has(`${m.jobId}-${m.role}`));
      for (const message of page) this.seenKeys.add(seenKey(message));
      this.set({
        hasMoreHistory: page.length >= HISTORY_PAGE,
        messages: foldSystemOutputs(orderMessagesByJob([...older, ...current]), this.debugMode()),
      });
    } catch (error) {
      this.log.error("Failed to load more messages", loggable(error));
    }
  }

  /** Ends link sharing of the open room; answers whether it did. */
  async makeRoomPrivate(): Promise<boolean> {
    const roomId = this.snapshot.currentRoom;
    if (!roomId) return false;
    const ok = this.guard();
    try {
      const answer = await this.api(
        roomPath(roomId, "visibility"),
        this.jsonInit("PUT", { client_id: this.snapshot.clientId, visibility: "private" }),
      );
      if (!answer.ok) {
        this.env.dialogs.alert(MAKE_PRIVATE_FAILED);
        return false;
      }
    } catch (error) {
      this.log.error("Failed to update visibility:", loggable(error));
      this.env.dialogs.alert(MAKE_PRIVATE_FAILED);
      return false;
    }
    if (!ok() || this.snapshot.currentRoom !== roomId) return false;
    this.set({ visibility: "private" });
    this.touchRoom(roomId, this.snapshot.rooms.find((r) => r.id === roomId)?.lastMessage ?? "", false);
    return true;
  }

  /** The owner removes (and bans) a member; answers whether it worked. */
  async kickMember(memberClientId: string): Promise<boolean> {
    const roomId = this.snapshot.currentRoom;
    if (!roomId) return false;
    let answer: Answer;
    try {
      answer = await this.api(
        `${roomPath(roomId, "members")}/${memberClientId}` +
          queryString({ requester_client_id: this.snapshot.clientId }),
        { method: "DELETE" },
      );
    } catch (error) {
      this.log.error("Failed to kick member:", loggable(error));
      this.env.dialogs.alert(KICK_FAILED);
      return false;
    }
    if (!answer.ok) {
      this.env.dialogs.alert(kickFailureText(answer.body));
      return false;
    }
    await this.fetchMembers(roomId);
    return true;
  }

  /** The sidebar's line about rooms ("" clears it). */
  setRoomNotice(text: string): void {
    this.set({ roomNotice: text });
  }

  /** A click on a room of the list: join it, then open it. */
  async switchRoom(roomId: string): Promise<boolean> {
    const ok = this.guard();
    try {
      const answer = await this.joinRoom(roomId);
      if (answer.status === 404) {
        if (ok()) {
          this.removeRoom(roomId);
          this.set({ roomNotice: ROOM_GONE_NOTICE });
        }
        return false;
      }
      if (answer.status === 403) {
        if (ok()) this.handleAccessDenied(roomId, answer);
        return false;
      }
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
    } catch (error) {
      this.log.error("Error switching rooms:", loggable(error));
      if (ok()) this.set({ roomNotice: SWITCH_FAILED_NOTICE });
      return false;
    }
    if (!ok() || this.deleted.isRoomDeleted(roomId)) return false;
    await this.openRoom(roomId);
    return true;
  }

  /** Deletes a room at the service (the caller has asked the user). */
  async deleteRoom(roomId: string): Promise<void> {
    this.set({ roomNotice: "" });
    const ok = this.guard();
    try {
      const answer = await this.api(
        servicePath("api", "chat-rooms", roomId) + queryString({ client_id: this.snapshot.clientId }),
        { method: "DELETE" },
      );
      if (!ok()) return;
      if (!answer.ok && answer.status !== 404) {
        this.set({ roomNotice: answer.status === 403 ? DELETE_NOT_OWNER : DELETE_FAILED });
        return;
      }
      this.removeRoom(roomId);
    } catch (error) {
      this.log.error("Failed to delete room:", loggable(error));
      if (ok()) this.set({ roomNotice: DELETE_FAILED });
    }
  }

  private debugMode(): boolean {
    return this.env.debug?.().debugMode === true;
  }

  // ---- room poll ----

  private stopPoll(): void {
    this.pollGen++;
    if (this.pollTimer !== null) this.env.clock.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.pollSignature = null;
  }

  private startPoll(roomId: string): void {
    const gen = ++this.pollGen;
    const next = () => {
      this.pollTimer = this.env.clock.setTimeout(async () => {
        this.pollTimer = null;
        if (gen !== this.pollGen) return;
        const goOn = await this.pollTick(roomId);
        // The next tick waits for this one's answer: ticks never overlap.
        if (goOn && gen === this.pollGen && !this.disposed) next();
      }, ROOM_POLL_MS);
    };
    next();
  }

  /** One poll of the open room; answers whether the poll goes on. */
  async pollTick(roomId: string): Promise<boolean> {
    const ok = this.guard();
    const stillHere = () => ok() && !this.deleted.isRoomDeleted(roomId) && this.snapshot.currentRoom === roomId;
    try {
      const clientId = this.snapshot.clientId;
      const answer = await this.api(
        roomPath(roomId, "messages") + queryString({ client_id: clientId, after: this.cursor }),
        { headers: accessHeader(this.routeToken()) },
        this.timeouts.poll,
      );
      if (!ok()) return true;
      if (answer.status === 404) {
        this.removeRoom(roomId);
        return false;
      }
      if (!stillHere()) return true;
      if (answer.status === 403) {
        this.handleAccessDenied(roomId, answer);
        return false;
      }
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      if (!(Array.isArray(answer.body) || isRecord(answer.body))) throw new Error("Unreadable messages answer");
      const list = readMessageList(answer.body).filter(isShowable);
      this.takeMessages(roomId, list);
      const members = await this.api(
        roomPath(roomId, "members") + queryString({ client_id: clientId }),
        {},
        this.timeouts.poll,
      );
      if (members.ok && stillHere() && isRecord(members.body)) {
        const answer = readMembersAnswer(members.body);
        this.set({ members: answer.members, isOwner: answer.isOwner });
      }
    } catch (error) {
      this.log.error("Polling error:", loggable(error));
    }
    return true;
  }

  /** New service messages of the open room into the view and the transcript cache. */
  private takeMessages(roomId: string, list: ServerMessage[]): void {
    if (list.length === 0) return;
    this.env.transcripts.remember(roomId, list);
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
    const debug = this.debugMode();
    const clientId = this.snapshot.clientId;
    // This client's own command output stays out of the view (its reply shows it);
    // another member's "SYSTEM" text is theirs to show, as the fold decides.
    const incoming = fresh
      .filter((m) => debug || !(hasSystemMarker(m) && (!m.client_id || m.client_id === clientId)))
      .map((m) => toChatMessage(m, { keepStatus: true }));
    if (incoming.length === 0) {
      this.updateCursor();
      return;
    }
    const shown = this.snapshot.messages;
    const next = reconcilePollTick(shown, incoming, { clientId, keepSystem: debug });
    if (next !== shown) this.set({ messages: [...next] });
    else this.updateCursor();
  }

  // ---- token balance and models ----

  async fetchTokenBalance(): Promise<void> {
    const ok = this.guard();
    try {
      const answer = await this.api(servicePath("api", "tokens", "balance"));
      const read = readTokenBalance(answer.body);
      if (!ok() || !answer.ok || !read) return;
      const balance: TokenBalance = {
        balance: read.balance,
        granted: read.granted,
        daily_grant: read.daily_grant,
        max_balance: read.max_balance,
        total_spent: read.total_spent,
      };
      const override = this.env.debug?.().balanceOverride;
      if (typeof override === "number") {
        balance.balance = override;
        balance.debug_override = true;
      }
      const granted = typeof balance.granted === "number" && balance.granted > 0 ? balance.granted : null;
      this.set({ tokenBalance: balance, ...(granted !== null ? { grantedNotice: granted } : {}) });
      if (granted !== null) {
        if (this.grantTimer !== null) this.env.clock.clearTimeout(this.grantTimer);
        this.grantTimer = this.env.clock.setTimeout(() => {
          this.grantTimer = null;
          this.set({ grantedNotice: null });
        }, GRANT_NOTICE_MS);
      }
    } catch (error) {
      this.log.error("Failed to fetch token balance:", loggable(error));
    }
  }

  /** A debug balance replaces the shown one at once; the next fetches keep applying it. */
  showBalanceOverride(value: number): void {
    const shown = this.snapshot.tokenBalance;
    if (shown) this.set({ tokenBalance: { ...shown, balance: value, debug_override: true } });
  }

  fetchModels(force = false) {
    return this.models.fetchModels(force);
  }
}
