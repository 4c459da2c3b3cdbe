// The chat page's session and rooms, without React: the front door over the session's
// modules (sessionAssembly.ts makes them, in dependency order), each owning its private
// fields and writing only to the one record (`store`): the scope (page life and identity),
// the session check (sign-in, sign-out, resets), the room list, the room feed (history and
// the 3-second poll), the room operations, the token balance, the start-up room restore,
// and the background work each change decides on. The view only reads `state` and calls
// these methods; each hands over to the module that owns it.
import { CLIENT_ID_KEY } from "../../foundation/storageKeys";
import type { TierId } from "../model/tiers";
import type { Answer, ChatService } from "../api/service";
import type { DeletedRooms } from "./deletedRooms";
import { CLAIM_LIST_CAP, ROOM_LIST_CAP, joinSharedRoom } from "./shareRoute";
import type { BanInfo, ChatMessage, ChatUser, PendingJob, RoomEntry, ServerMessage } from "./records";
import type { Store } from "./store";
import { HISTORY_PAGE, ROOM_POLL_MS } from "./roomFeed";
import { RECHECK_MS } from "./sessionCheck";
import { GRANT_NOTICE_MS } from "./tokenBalance";
import { assembleSession, type SessionModules } from "./sessionAssembly";
import type { ChatSessionEnv, ChatSessionState, ResetReason } from "./sessionState";

export { HISTORY_PAGE, ROOM_POLL_MS, RECHECK_MS, GRANT_NOTICE_MS };
/** The one cap of the stored room list, so the list never shrinks and grows back. */
export { CLAIM_LIST_CAP, ROOM_LIST_CAP };
export * from "./sessionTexts";
export type * from "./sessionState";
export type { Answer };

export class ChatSessionController {
  private readonly env: ChatSessionEnv;
  private readonly m: SessionModules;
  readonly service: ChatService;
  readonly deleted: DeletedRooms;
  /** The session's record; its modules are its only writers. */
  readonly store: Store<ChatSessionState>;

  constructor(env: ChatSessionEnv) {
    this.env = env;
    this.m = assembleSession(env);
    this.service = this.m.service;
    this.deleted = this.m.deleted;
    this.store = this.m.store;
  }

  // ---- state ----

  get state(): ChatSessionState {
    return this.store.get();
  }

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  getSnapshot = (): ChatSessionState => this.store.get();

  private set(patch: Partial<ChatSessionState>): void {
    this.m.set(patch);
  }

  /** The page still shows the stored identity. */
  isCurrentSession(): boolean {
    return this.m.scope.isCurrentSession();
  }

  // ---- lifecycle and the session (sessionCheck.ts) ----

  /** Runs the first session check and starts the re-checks. */
  start(): void {
    if (this.m.scope.started || this.m.scope.disposed) return;
    this.m.scope.started = true;
    this.m.check.start();
  }

  dispose(): void {
    if (this.m.scope.disposed) return;
    this.m.stopPageWork();
    this.m.check.stop();
    this.m.scope.disposed = true;
    this.m.scope.gen++;
    this.m.restore.settle();
    this.store.clearListeners();
  }

  /** Window focus: a session re-check and a room list refresh. */
  handleFocus(): void {
    if (this.m.scope.disposed) return;
    this.m.check.maybeRecheck();
    void this.refreshRoomList();
  }

  handleVisibilityChange(): void {
    if (this.m.scope.disposed) return;
    this.m.check.maybeRecheck();
  }

  /** A change another page instance made to local storage. */
  handleStorage(key: string | null): void {
    if (this.m.scope.disposed) return;
    if (key === CLIENT_ID_KEY && this.m.check.clientIdChanged()) return;
    if (!this.isCurrentSession()) return;
    this.set({ rooms: this.m.roomList.storedRooms() });
    const current = this.state.currentRoom;
    if (current && this.deleted.isRoomDeleted(current)) this.removeRoom(current, { deleted: false });
  }

  revalidateSession(): Promise<void> {
    return this.m.check.validateSession(false);
  }

  validateSession(initial = false): Promise<void> {
    return this.m.check.validateSession(initial);
  }

  setBanInfo(ban: BanInfo | null): void {
    this.set({ banInfo: ban });
  }

  setRestriction(ban: BanInfo | null): void {
    this.m.check.setRestriction(ban);
  }

  /** Claims this client's anonymous rooms for the signed-in user, then takes the user's room list. */
  syncRooms(): Promise<void> {
    return this.m.roomList.syncRooms(this.m.scope.storedClientId(), this.env.route().roomId);
  }

  resetSession(reason: ResetReason): void {
    this.m.check.resetSession(reason);
  }

  login(user: ChatUser, openRoom: string | null = null): Promise<void> {
    return this.m.check.login(user, openRoom);
  }

  logout(): Promise<void> {
    return this.m.check.logout();
  }

  /** A change to the signed-in user the page learnt of (a new e-mail address). */
  updateUser(patch: Partial<ChatUser>): void {
    const user = this.state.user;
    if (!user || !this.isCurrentSession()) return;
    this.set({ user: { ...user, ...patch } });
  }

  // ---- the open room's feed (roomFeed.ts) ----

  loadRoomHistory(roomId: string): Promise<void> {
    return this.m.feed.loadRoomHistory(roomId);
  }

  /** The page of messages before the oldest one shown. */
  loadOlderMessages(): Promise<void> {
    return this.m.feed.loadOlderMessages();
  }

  /** One poll of the open room; answers whether the poll goes on. */
  pollTick(roomId: string): Promise<boolean> {
    return this.m.feed.pollTick(roomId);
  }

  /** Service messages a job end took into the view, so the room poll does not take them again. */
  markSeen(list: readonly ServerMessage[]): void {
    this.m.feed.markSeen(list);
  }

  /** The poll cursor (for the view's debug panel and tests). */
  get pollCursor(): string | null {
    return this.m.feed.pollCursor;
  }

  /** Changes the open room's shown list; nothing when another room (or none) is open. */
  updateMessages(roomId: string, update: (messages: ChatMessage[]) => ChatMessage[]): void {
    if (!this.isCurrentSession() || this.state.currentRoom !== roomId) return;
    const next = update(this.state.messages);
    if (next !== this.state.messages) this.set({ messages: next });
  }

  // ---- room list (roomList.ts) ----

  setRoomList(list: RoomEntry[]): void {
    this.m.roomList.setRoomList(list);
  }

  touchRoom(roomId: string, lastMessage = "", isShared = false): void {
    this.m.roomList.touchRoom(roomId, lastMessage, isShared);
  }

  /** Forgets a room here: list, transcript, its polls and pending job; closes it when open. */
  removeRoom(roomId: string, options: { deleted?: boolean } = {}): void {
    this.m.roomList.removeRoom(roomId, options);
  }

  /** A 403 about a room: a restriction, or this client lost the room. Answers whether it was a restriction. */
  handleAccessDenied(roomId: string, answer: Answer): boolean {
    return this.m.roomList.handleAccessDenied(roomId, answer);
  }

  mergeRoomLists(
    server: unknown[],
    local: RoomEntry[],
    verify: (roomId: string) => Promise<Answer>,
  ): Promise<RoomEntry[]> {
    return this.m.roomList.mergeRoomLists(server, local, verify);
  }

  /** The room list from the service, merged with the stored one; one refresh at a time. */
  refreshRoomList(): Promise<void> {
    return this.m.roomList.refreshRoomList();
  }

  /** The sidebar's line about rooms ("" clears it). */
  setRoomNotice(text: string): void {
    this.set({ roomNotice: text });
  }

  // ---- room operations (roomActions.ts) ----

  joinRoom(roomId: string, shareToken: string | null = null): Promise<Answer> {
    return this.m.rooms.joinRoom(roomId, shareToken);
  }

  syncRoomNickname(roomId: string): Promise<void> {
    return this.m.rooms.syncRoomNickname(roomId);
  }

  createRoom(): Promise<string | null> {
    return this.m.rooms.createRoom();
  }

  joinRoomById(input: string): Promise<boolean> {
    return this.m.rooms.joinRoomById(input);
  }

  openRoom(roomId: string): Promise<void> {
    return this.m.rooms.openRoom(roomId);
  }

  shareRoom(): Promise<string | null> {
    return this.m.rooms.shareRoom();
  }

  fetchMembers(roomId: string): Promise<void> {
    return this.m.rooms.fetchMembers(roomId);
  }

  changeNickname(text: string): Promise<void> {
    return this.m.rooms.changeNickname(text);
  }

  makeRoomPrivate(): Promise<boolean> {
    return this.m.rooms.makeRoomPrivate();
  }

  kickMember(memberClientId: string): Promise<boolean> {
    return this.m.rooms.kickMember(memberClientId);
  }

  switchRoom(roomId: string): Promise<boolean> {
    return this.m.rooms.switchRoom(roomId);
  }

  deleteRoom(roomId: string): Promise<void> {
    return this.m.rooms.deleteRoom(roomId);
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
        log: this.m.log,
      },
      roomId,
    );
  }

  setTierChoice(roomId: string, tier: TierId): void {
    this.set({ tierChoices: { ...this.state.tierChoices, [roomId]: tier } });
  }

  // ---- pending jobs ----

  setPendingJob(roomId: string, job: PendingJob): void {
    this.set({ pendingJobs: { ...this.state.pendingJobs, [roomId]: job } });
  }

  /** Clears a room's pending job, but only when it still is the job that ended. */
  clearPendingJob(roomId: string, jobId: string): void {
    if (this.state.pendingJobs[roomId]?.jobId !== jobId) return;
    const pendingJobs = { ...this.state.pendingJobs };
    delete pendingJobs[roomId];
    this.set({ pendingJobs });
  }

  // ---- the start-up restore (roomRestore.ts) ----

  /** Settles once the start-up room restore is over (or will never run), so an early text finds its room. */
  whenRestored(): Promise<void> {
    return this.m.restore.whenRestored();
  }

  isRestored(): boolean {
    return this.m.restore.isRestored();
  }

  // ---- token balance (tokenBalance.ts) and models ----

  fetchTokenBalance(): Promise<void> {
    return this.m.balance.fetch();
  }

  /** A debug balance replaces the shown one at once; the next fetches keep applying it. */
  showBalanceOverride(value: number): void {
    this.m.balance.showOverride(value);
  }

  fetchModels(force = false) {
    return this.m.models.fetchModels(force);
  }
}
