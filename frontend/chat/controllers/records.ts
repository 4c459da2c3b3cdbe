// The chat records the session controller works with, as the service and the
// page hold them.

export interface ChatMessage {
  role: string;
  content: string;
  nickname?: string;
  client_id?: string;
  createdAt?: string;
  jobId?: string;
  status?: string;
  errorType?: string;
  errorDetails?: unknown;
  isQueueNotice?: boolean;
  commandOutput?: string;
  commandExitCode?: number;
  [field: string]: unknown;
}

export interface ServerMessage {
  role?: unknown;
  content?: unknown;
  nickname?: unknown;
  client_id?: unknown;
  created_at?: unknown;
  job_id?: unknown;
  status?: unknown;
  model?: unknown;
  [field: string]: unknown;
}

export interface ServerRoom {
  id?: unknown;
  created_at?: unknown;
  last_message_at?: unknown;
  last_message?: unknown;
  visibility?: unknown;
}

export interface RoomEntry {
  id: string;
  createdAt: string | number;
  updatedAt: string | number;
  lastMessage: string;
  isShared: boolean;
}

export interface RoomMember {
  client_id: string;
  nickname: string;
  role?: string;
}

export interface PendingJob {
  jobId: string;
  statusDetail?: string;
  createdAt?: string | number;
  isSoftTimeout?: boolean;
  estimatedMs?: number;
  progress?: number;
  modelTier?: string;
  runnerTypeLabel?: string;
  claimedAt?: string;
}

export interface TokenBalance {
  balance?: number;
  granted?: number;
  daily_grant?: number;
  max_balance?: number;
  total_spent?: number;
  debug_override?: boolean;
  [field: string]: unknown;
}

/** A restriction record as the service sends it. */
export type BanInfo = Record<string, unknown>;

/** The signed-in user as the service reports it. */
export type ChatUser = Record<string, unknown> & {
  id?: unknown;
  username?: unknown;
  email?: unknown;
  email_verified?: unknown;
};

/** Job ids the page makes itself; only the service's ids are polled or trusted for times. */
export const LOCAL_JOB_PREFIXES = [
  "temp-",
  "queue-",
  "sys-",
  "fallback-",
  "agent-error-",
  "byom-",
  "byom-sys-",
] as const;

export function isLocalJobId(jobId: unknown): boolean {
  return typeof jobId !== "string" || jobId === "" || LOCAL_JOB_PREFIXES.some((prefix) => jobId.startsWith(prefix));
}

/** A room id the page accepts from a route, a link or the join field. */
export const ROOM_ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;

export function isValidRoomId(roomId: unknown): roomId is string {
  return typeof roomId === "string" && ROOM_ID_PATTERN.test(roomId);
}

/** An answer's message list: the array itself, or an object's `messages`. */
export function readMessageList(body: unknown): ServerMessage[] {
  const list = Array.isArray(body)
    ? body
    : typeof body === "object" && body !== null && Array.isArray((body as { messages?: unknown }).messages)
      ? (body as { messages: unknown[] }).messages
      : [];
  return list.filter((m): m is ServerMessage => typeof m === "object" && m !== null && !Array.isArray(m));
}

export function isSystemOutput(message: ServerMessage): boolean {
  return (
    message.role === "system" ||
    message.nickname === "SYSTEM" ||
    (typeof message.content === "string" && message.content.startsWith("SYSTEM:"))
  );
}

/** A restriction carried by an answer body: its `ban_info`, or the body itself when it says `banned`. */
export function restrictionOf(body: unknown): BanInfo | null {
  if (typeof body !== "object" || body === null || Array.isArray(body)) return null;
  const record = body as Record<string, unknown>;
  if (typeof record.ban_info === "object" && record.ban_info !== null) return record.ban_info as BanInfo;
  if (record.banned) return record as BanInfo;
  return null;
}
