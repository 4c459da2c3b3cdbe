// The chat page's session and rooms, without React: the signed-in session
// and its re-checks, the room claim, the room list and its refreshes, the
// rooms deleted here, the room restore and the room operations (create,
// join, share, members, nickname); the open room's history and its 3-second
// poll are the room feed's (roomFeed.ts). Everything it needs from the page (fetch, storage, clock,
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
import { ModelCatalog, type TierId } from "../model/tiers";
import { roomNickname } from "../model/rooms";
import { DeletedRooms } from "./deletedRooms";
import { CLAIM_LIST_CAP, ROOM_LIST_CAP, joinSharedRoom } from "./shareRoute";
import { createChatService, type Answer, type ChatService, type ServiceTimeouts } from "../api/service";
import { isValidRoomId } from "../api/roomId";
import { readTokenBalance } from "../api/tokens";
import { redactText } from "../api/redact";
import {
  type BanInfo,
  type ChatMessage,
  type ChatUser,
  type PendingJob,
  type RoomEntry,
  type RoomMember,
  type ServerMessage,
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
import { Store } from "./store";
import { HISTORY_PAGE, ROOM_POLL_MS, RoomFeed } from "./roomFeed";

export { HISTORY_PAGE, ROOM_POLL_MS };
/** The one cap of the stored room list, so the list never shrinks and grows back. */
export { CLAIM_LIST_CAP, ROOM_LIST_CAP };
export const RECHECK_MS = 60_000;
export const GRANT_NOTICE_MS = 5_000;
import { SESSION_EXPIRED_NOTICE } from "./sessionTexts";
import { RoomActions } from "./roomActions";
import { RoomList } from "./roomList";
export * from "./sessionTexts";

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
  /** The chat service client; made from the two fetches below when not given. */
  service?: ChatService;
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

export type { Answer };

function serviceTimeouts(timeouts: RequestTimeouts): Partial<ServiceTimeouts> {
  return { session: timeouts.session, history: timeouts.history, poll: timeouts.poll, other: timeouts.other };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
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
  readonly service: ChatService;
  readonly deleted: DeletedRooms;
  private readonly feed: RoomFeed;
  private readonly rooms: RoomActions;
  private readonly roomList: RoomList;

  /** The session's record; this controller is its only writer. */
  readonly store: Store<ChatSessionState>;

  /** Raised by every page reset and by dispose: work of an older page drops its results. */
  private pageGen = 0;
  private disposed = false;
  private started = false;
  private checking = false;
  private restoreDone = false;
  private readonly handledResets = new Set<string>();
  private restoreSettled = false;
  private resolveRestore: () => void = () => {};
  private readonly restored = new Promise<void>((resolve) => {
    this.resolveRestore = resolve;
  });

  private settleRestore(): void {
    this.restoreSettled = true;
    this.resolveRestore();
  }

  private recheckTimer: unknown = null;
  private grantTimer: unknown = null;

  private pollSignature: string | null = null;

  private refreshSignature: string | null = null;

  private nicknameSignature: string | null = null;

  constructor(env: ChatSessionEnv) {
    this.env = env;
    this.log = env.log ?? console;
    this.timeouts = { ...DEFAULT_TIMEOUTS, ...env.timeouts };
    this.service =
      env.service ??
      createChatService({
        apiFetch: env.apiFetch,
        plainFetch: env.plainFetch,
        apiBase: env.apiBase,
        token: () => env.identity.token(),
        clock: env.clock,
        timeouts: serviceTimeouts(this.timeouts),
      });
    const service = this.service;
    this.models =
      env.models ??
      new ModelCatalog({
        list: () => service.models.list(),
        now: () => env.clock.now(),
        log: this.log,
      });
    this.deleted = new DeletedRooms(env.storage, env.apiBase, this.log);
    const clientId = env.identity.getClientId();
    const user = readStoredJson(env.storage, USER_KEY, this.log);
    const ban = readStoredJson(env.storage, BAN_INFO_KEY, this.log);
    const initial: ChatSessionState = {
      user: isRecord(user) ? (user as ChatUser) : null,
      banInfo: isRecord(ban) ? ban : null,
      restriction: null,
      loading: true,
      sessionReset: null,
      clientId,
      nickname: "",
      rooms: this.deleted.filterDeletedRooms<RoomEntry>(readStoredJson(env.storage, ROOMS_KEY, this.log)),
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
    initial.nickname = this.nicknameFor(initial.user, clientId);
    this.store = new Store(initial, (error) => this.log.warn("[ChatSession] listener failed:", error));
    this.roomList = new RoomList({
      service: this.service,
      log: this.log,
      storage: env.storage,
      clock: env.clock,
      deleted: this.deleted,
      transcripts: env.transcripts,
      jobs: env.jobs,
      navigate: (path, options) => env.navigate(path, options),
      sessionKey: () => env.identity.sessionKey(),
      state: () => this.snapshot,
      set: (patch) => this.set(patch),
      isCurrentSession: () => this.isCurrentSession(),
      guard: () => this.guard(),
      disposed: () => this.disposed,
      setRestriction: (ban) => this.setRestriction(ban),
      revalidate: () => void this.validateSession(false),
    });
    this.rooms = new RoomActions({
      service: this.service,
      log: this.log,
      storage: env.storage,
      dialogs: env.dialogs,
      navigate: (path, options) => env.navigate(path, options),
      setStoredNickname: (clientId, nickname) => env.identity.setNickname(clientId, nickname),
      nicknameFor: (user, clientId) => this.nicknameFor(user, clientId),
      state: () => this.snapshot,
      set: (patch) => this.set(patch),
      guard: () => this.guard(),
      isCurrentSession: () => this.isCurrentSession(),
      isRoomDeleted: (roomId) => this.deleted.isRoomDeleted(roomId),
      routeToken: () => this.routeToken(),
      removeRoom: (roomId) => this.removeRoom(roomId),
      handleAccessDenied: (roomId, answer) => this.handleAccessDenied(roomId, answer),
      touchRoom: (roomId, lastMessage, isShared) => this.touchRoom(roomId, lastMessage, isShared),
      setRestriction: (ban) => this.setRestriction(ban),
      loadRoomHistory: (roomId) => this.loadRoomHistory(roomId),
    });
    this.feed = new RoomFeed({
      service: this.service,
      log: this.log,
      clock: env.clock,
      transcripts: env.transcripts,
      jobs: env.jobs,
      state: () => this.snapshot,
      set: (patch) => this.set(patch),
      guard: () => this.guard(),
      disposed: () => this.disposed,
      isRoomDeleted: (roomId) => this.deleted.isRoomDeleted(roomId),
      routeToken: () => this.routeToken(),
      debugMode: () => this.debugMode(),
      removeRoom: (roomId) => this.removeRoom(roomId),
      handleAccessDenied: (roomId, answer) => this.handleAccessDenied(roomId, answer),
      touchRoom: (roomId, lastMessage, isShared) => this.touchRoom(roomId, lastMessage, isShared),
    });
  }

  private get snapshot(): ChatSessionState {
    return this.store.get();
  }

  // ---- state ----

  get state(): ChatSessionState {
    return this.snapshot;
  }

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  getSnapshot = (): ChatSessionState => this.store.get();

  private set(patch: Partial<ChatSessionState>): void {
    if (this.disposed) return;
    const next = { ...this.snapshot, ...patch };
    if ("user" in patch || "clientId" in patch) next.nickname = this.nicknameFor(next.user, next.clientId);
    const roomsChanged = "rooms" in patch && patch.rooms !== this.snapshot.rooms;
    this.store.replace(next);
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
    this.settleRestore();
    this.store.clearListeners();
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
      const answer = await this.service.session.me(clientId);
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
   * the user's room list (the room list's `syncRooms`).
   */
  syncRooms(): Promise<void> {
    return this.roomList.syncRooms(this.storedClientId(), this.env.route().roomId);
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
  async login(user: ChatUser, openRoom: string | null = null): Promise<void> {
    if (openRoom) {
      this.service.session
        .claimOpenRoom(this.snapshot.clientId, openRoom)
        .catch((error) => this.log.error("Failed to claim room:", loggable(error)));
    }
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
      await this.service.session.logout();
    } catch {
      // Signing out here goes on whatever the service said.
    }
    if (!this.disposed) this.resetSession("logout");
  }

  // ---- page reset ----

  private stopPageWork(): void {
    this.env.jobs?.stopAll();
    this.stopPoll();
    this.service.abortAll();
    if (this.grantTimer !== null) this.env.clock.clearTimeout(this.grantTimer);
    this.grantTimer = null;
  }

  private pageReset(reset: SessionReset): void {
    if (this.handledResets.has(reset.clientId)) return;
    this.handledResets.add(reset.clientId);
    this.pageGen++;
    this.restoreDone = true;
    this.settleRestore();
    this.stopPageWork();
    this.feed.reset();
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
      if (pollSignature) this.feed.startPoll(s.currentRoom as string);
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

    this.feed.follow();
  }

  private stopPoll(): void {
    this.feed.stopPoll();
    this.pollSignature = null;
  }

  // ---- the open room's feed ----

  loadRoomHistory(roomId: string): Promise<void> {
    return this.feed.loadRoomHistory(roomId);
  }

  /** The page of messages before the oldest one shown. */
  loadOlderMessages(): Promise<void> {
    return this.feed.loadOlderMessages();
  }

  /** One poll of the open room; answers whether the poll goes on. */
  pollTick(roomId: string): Promise<boolean> {
    return this.feed.pollTick(roomId);
  }

  /** Service messages a job end took into the view, so the room poll does not take them again. */
  markSeen(list: readonly ServerMessage[]): void {
    this.feed.markSeen(list);
  }

  /** The poll cursor (for the view's debug panel and tests). */
  get pollCursor(): string | null {
    return this.feed.pollCursor;
  }

  // ---- room list (roomList.ts) ----

  private storedRooms(): RoomEntry[] {
    return this.roomList.storedRooms();
  }

  setRoomList(list: RoomEntry[]): void {
    this.roomList.setRoomList(list);
  }

  touchRoom(roomId: string, lastMessage = "", isShared = false): void {
    this.roomList.touchRoom(roomId, lastMessage, isShared);
  }

  /** Forgets a room here: list, transcript, its polls and pending job; closes it when open. */
  removeRoom(roomId: string, options: { deleted?: boolean } = {}): void {
    this.roomList.removeRoom(roomId, options);
  }

  /** A 403 about a room: a restriction, or this client lost the room. Answers whether it was a restriction. */
  handleAccessDenied(roomId: string, answer: Answer): boolean {
    return this.roomList.handleAccessDenied(roomId, answer);
  }

  mergeRoomLists(
    server: unknown[],
    local: RoomEntry[],
    verify: (roomId: string) => Promise<Answer>,
  ): Promise<RoomEntry[]> {
    return this.roomList.mergeRoomLists(server, local, verify);
  }

  /** The room list from the service, merged with the stored one; one refresh at a time. */
  refreshRoomList(): Promise<void> {
    return this.roomList.refreshRoomList();
  }

  // ---- rooms ----

  private routeToken(): string | null {
    return this.env.route().accessToken;
  }

  // ---- room operations (roomActions.ts) ----
  joinRoom(roomId: string, shareToken: string | null = null): Promise<Answer> {
    return this.rooms.joinRoom(roomId, shareToken);
  }

  syncRoomNickname(roomId: string): Promise<void> {
    return this.rooms.syncRoomNickname(roomId);
  }

  private makeCurrent(roomId: string): void {
    return this.rooms.makeCurrent(roomId);
  }

  createRoom(): Promise<string | null> {
    return this.rooms.createRoom();
  }

  joinRoomById(input: string): Promise<boolean> {
    return this.rooms.joinRoomById(input);
  }

  openRoom(roomId: string): Promise<void> {
    return this.rooms.openRoom(roomId);
  }

  shareRoom(): Promise<string | null> {
    return this.rooms.shareRoom();
  }

  fetchMembers(roomId: string): Promise<void> {
    return this.rooms.fetchMembers(roomId);
  }

  changeNickname(text: string): Promise<void> {
    return this.rooms.changeNickname(text);
  }

  makeRoomPrivate(): Promise<boolean> {
    return this.rooms.makeRoomPrivate();
  }

  kickMember(memberClientId: string): Promise<boolean> {
    return this.rooms.kickMember(memberClientId);
  }

  switchRoom(roomId: string): Promise<boolean> {
    return this.rooms.switchRoom(roomId);
  }

  deleteRoom(roomId: string): Promise<void> {
    return this.rooms.deleteRoom(roomId);
  }

  /** The share route: joins by link, notes the room and hands over to the chat page. */
  joinSharedRoom(roomId: string): Promise<{ error: string } | { roomId: string }> {
    return joinSharedRoom(
      {
        apiBase: this.env.apiBase,
        join: (id, body) => this.service.rooms.join(id, body),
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

  /**
   * Settles once the start-up room restore is over (or will never run: a page
   * reset, the page gone), so a text typed before then goes to the restored room.
   */
  whenRestored(): Promise<void> {
    return this.restored;
  }

  isRestored(): boolean {
    return this.restoreSettled;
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
    try {
      await this.restoreOnce();
    } finally {
      this.settleRestore();
    }
  }

  private async restoreOnce(): Promise<void> {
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

  /** The sidebar's line about rooms ("" clears it). */
  setRoomNotice(text: string): void {
    this.set({ roomNotice: text });
  }

  private debugMode(): boolean {
    return this.env.debug?.().debugMode === true;
  }

  // ---- token balance and models ----

  async fetchTokenBalance(): Promise<void> {
    const ok = this.guard();
    try {
      const answer = await this.service.tokens.balance();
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
