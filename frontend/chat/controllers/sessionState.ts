// The session's record and what the session modules need from the page (fetch, storage,
// clock, navigation, dialogs), so every timer and race runs under fake timers in tests.

import type { TranscriptCache } from "../transcripts/transcriptCache";
import type { ModelCatalog, TierId } from "../model/tiers";
import type { ChatService, ServiceTimeouts } from "../api/service";
import type { BanInfo, ChatMessage, ChatUser, PendingJob, RoomEntry, RoomMember, TokenBalance } from "./records";
import type { ChatLog, ChatStorage } from "./storedJson";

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

export const DEFAULT_TIMEOUTS: RequestTimeouts = {
  session: 15_000,
  history: 15_000,
  poll: 10_000,
  other: 15_000,
  claimWait: 5_000,
};

export function serviceTimeouts(timeouts: RequestTimeouts): Partial<ServiceTimeouts> {
  return { session: timeouts.session, history: timeouts.history, poll: timeouts.poll, other: timeouts.other };
}
