// The session's modules, made in dependency order in this one place: the record and its
// one write, the scope, the room list, the room feed, the room operations, the token
// balance, the start-up restore, the session check and the background work. A module
// reaches another only through the operations handed to it here.

import { BAN_INFO_KEY, CHAT_ROOMS_KEY as ROOMS_KEY, USER_KEY } from "../../foundation/storageKeys";
import { createChatService, type Answer, type ChatService } from "../api/service";
import { roomNickname } from "../model/rooms";
import { ModelCatalog } from "../model/tiers";
import { DeletedRooms } from "./deletedRooms";
import type { BanInfo, ChatUser, RoomEntry } from "./records";
import { RoomActions } from "./roomActions";
import { RoomFeed } from "./roomFeed";
import { RoomList } from "./roomList";
import { RoomRestore } from "./roomRestore";
import { SessionCheck } from "./sessionCheck";
import { SessionScope } from "./sessionScope";
import { DEFAULT_TIMEOUTS, serviceTimeouts, type ChatSessionEnv, type ChatSessionState } from "./sessionState";
import { SessionWork } from "./sessionWork";
import { Store } from "./store";
import { readStoredJson, type ChatLog } from "./storedJson";
import { TokenBalanceWatch } from "./tokenBalance";

export interface SessionModules {
  log: ChatLog;
  service: ChatService;
  models: ModelCatalog;
  deleted: DeletedRooms;
  store: Store<ChatSessionState>;
  /** The one write to the record: the nickname follows user and client, the transcripts the rooms. */
  set(patch: Partial<ChatSessionState>): void;
  scope: SessionScope;
  roomList: RoomList;
  feed: RoomFeed;
  rooms: RoomActions;
  balance: TokenBalanceWatch;
  restore: RoomRestore;
  check: SessionCheck;
  work: SessionWork;
  /** Every poll, request and timer of the page stops (a page reset, the page gone). */
  stopPageWork(): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function assembleSession(env: ChatSessionEnv): SessionModules {
  const log = env.log ?? console;
  const timeouts = { ...DEFAULT_TIMEOUTS, ...env.timeouts };
  const service =
    env.service ??
    createChatService({
      apiFetch: env.apiFetch,
      plainFetch: env.plainFetch,
      apiBase: env.apiBase,
      token: () => env.identity.token(),
      clock: env.clock,
      timeouts: serviceTimeouts(timeouts),
    });
  const models = env.models ?? new ModelCatalog({ list: () => service.models.list(), now: () => env.clock.now(), log });
  const deleted = new DeletedRooms(env.storage, env.apiBase, log);
  const nicknameFor = (user: ChatUser | null, clientId: string) =>
    roomNickname(user, env.settings().useRealUsername !== false, env.identity.getNickname(clientId));

  const clientId = env.identity.getClientId();
  const user = readStoredJson(env.storage, USER_KEY, log);
  const ban = readStoredJson(env.storage, BAN_INFO_KEY, log);
  const initialUser = isRecord(user) ? (user as ChatUser) : null;
  const store = new Store<ChatSessionState>(
    {
      user: initialUser,
      banInfo: isRecord(ban) ? ban : null,
      restriction: null,
      loading: true,
      sessionReset: null,
      clientId,
      nickname: nicknameFor(initialUser, clientId),
      rooms: deleted.filterDeletedRooms<RoomEntry>(readStoredJson(env.storage, ROOMS_KEY, log)),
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
    },
    (error) => log.warn("[ChatSession] listener failed:", error),
  );

  const state = () => store.get();
  const navigate = (path: string, options?: { replace?: boolean }) => env.navigate(path, options);
  const scope = new SessionScope({
    storage: env.storage,
    sessionKey: () => env.identity.sessionKey(),
    shownClientId: () => state().clientId,
  });
  // The background work is made last, over every module; no module writes while being made.
  let work!: SessionWork;
  const set = (patch: Partial<ChatSessionState>) => {
    if (scope.disposed) return;
    const previous = store.get();
    const next = { ...previous, ...patch };
    if ("user" in patch || "clientId" in patch) next.nickname = nicknameFor(next.user, next.clientId);
    const roomsChanged = "rooms" in patch && patch.rooms !== previous.rooms;
    store.replace(next);
    if (roomsChanged && scope.isCurrentSession()) env.transcripts.seed(next.rooms);
    work.react();
  };
  const guard = () => scope.guard();
  const isCurrentSession = () => scope.isCurrentSession();
  const disposed = () => scope.disposed;
  const isRoomDeleted = (roomId: string) => deleted.isRoomDeleted(roomId);
  const routeToken = () => env.route().accessToken;
  // The session check is made after the rooms it resets; a room's 403 reaches it through these.
  let check!: SessionCheck;
  const setRestriction = (restriction: BanInfo | null) => check.setRestriction(restriction);

  const roomList = new RoomList({
    service,
    log,
    storage: env.storage,
    clock: env.clock,
    deleted,
    transcripts: env.transcripts,
    jobs: env.jobs,
    navigate,
    sessionKey: () => env.identity.sessionKey(),
    state,
    set,
    isCurrentSession,
    guard,
    disposed,
    setRestriction,
    revalidate: () => void check.validateSession(false),
  });
  const removeRoom = (roomId: string) => roomList.removeRoom(roomId);
  const handleAccessDenied = (roomId: string, answer: Answer) => roomList.handleAccessDenied(roomId, answer);
  const touchRoom = (roomId: string, lastMessage?: string, isShared?: boolean) =>
    roomList.touchRoom(roomId, lastMessage, isShared);
  const feed = new RoomFeed({
    service,
    log,
    clock: env.clock,
    transcripts: env.transcripts,
    jobs: env.jobs,
    state,
    set,
    guard,
    disposed,
    isRoomDeleted,
    routeToken,
    debugMode: () => env.debug?.().debugMode === true,
    removeRoom,
    handleAccessDenied,
    touchRoom,
  });
  const rooms = new RoomActions({
    service,
    log,
    storage: env.storage,
    dialogs: env.dialogs,
    navigate,
    setStoredNickname: (id, nickname) => env.identity.setNickname(id, nickname),
    nicknameFor,
    state,
    set,
    guard,
    isCurrentSession,
    isRoomDeleted,
    routeToken,
    removeRoom,
    handleAccessDenied,
    touchRoom,
    setRestriction,
    loadRoomHistory: (roomId) => feed.loadRoomHistory(roomId),
  });
  const balance = new TokenBalanceWatch({ service, clock: env.clock, log, debug: env.debug, guard, state, set });
  const restore = new RoomRestore({
    log,
    storage: env.storage,
    route: () => env.route(),
    navigate,
    set,
    guard,
    disposed,
    isRoomDeleted,
    fetchTokenBalance: () => void balance.fetch(),
    fetchModels: () => void models.fetchModels(),
    joinRoom: (roomId, shareToken) => rooms.joinRoom(roomId, shareToken),
    removeRoom,
    handleAccessDenied,
    makeCurrent: (roomId) => rooms.makeCurrent(roomId),
    touchRoom: (roomId) => touchRoom(roomId),
    fetchMembers: (roomId) => rooms.fetchMembers(roomId),
    loadRoomHistory: (roomId) => feed.loadRoomHistory(roomId),
  });
  const stopPageWork = () => {
    env.jobs?.stopAll();
    work.stopPoll();
    service.abortAll();
    balance.stop();
  };
  check = new SessionCheck({
    service,
    log,
    storage: env.storage,
    clock: env.clock,
    identity: env.identity,
    timeouts,
    scope,
    isHidden: () => env.isHidden(),
    resetMounts: () => env.resetMounts(),
    reload: () => env.reload(),
    navigate,
    onPageReset: (reset) => env.onPageReset?.(reset),
    state,
    set,
    syncRooms: () => roomList.syncRooms(scope.storedClientId(), env.route().roomId),
    afterFirstCheck: () => {
      set({ loading: false });
      void restore.run();
    },
    endPageWork: () => {
      restore.cancel();
      stopPageWork();
      feed.reset();
    },
  });
  work = new SessionWork({
    log,
    scope,
    feed,
    sessionKey: () => env.identity.sessionKey(),
    state,
    refreshRoomList: () => roomList.refreshRoomList(),
    syncRoomNickname: (roomId) => rooms.syncRoomNickname(roomId),
  });
  return {
    log,
    service,
    models,
    deleted,
    store,
    set,
    scope,
    roomList,
    feed,
    rooms,
    balance,
    restore,
    check,
    work,
    stopPageWork,
  };
}
