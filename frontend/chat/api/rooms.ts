// The room endpoints: the signed-in user's room list, the room check, and
// create, delete, join, nickname and visibility of one room.
import { RESERVED_NICKNAME_ERROR, isReservedNickname } from "./nicknames";
import { plainFetch, roomNotFoundAnswer, serviceFetch, servicePath } from "./http";
import { isPlainRecord, optionalBoolean, optionalString, optionalText, withoutAbsent } from "./read";
import { isValidRoomId } from "./roomId";

export type RoomVisibility = "private" | "unlisted";

/** An entry of the room list answer. */
export interface ServerRoom {
  id: string;
  created_at?: string;
  last_message_at?: string;
  last_message?: string;
  visibility?: string;
}

/** The client's room list entry, stored newest first under `ostrilon_chat_rooms`. */
export interface RoomEntry {
  id: string;
  /** An ISO text from the service, or milliseconds set here; both read as dates. */
  createdAt: string | number;
  updatedAt: string | number;
  lastMessage: string;
  isShared: boolean;
}

export function readServerRoom(value: unknown): ServerRoom | null {
  if (!isPlainRecord(value)) return null;
  const id = optionalText(value.id);
  if (!id) return null;
  return withoutAbsent<ServerRoom>({
    id,
    created_at: optionalString(value.created_at),
    last_message_at: optionalString(value.last_message_at),
    last_message: optionalString(value.last_message),
    visibility: optionalString(value.visibility),
  });
}

/**
 * The room list answer; null when it is not a list at all (the stored list
 * is then kept). Entries without an id are dropped.
 */
export function readServerRooms(body: unknown): ServerRoom[] | null {
  if (!Array.isArray(body)) return null;
  const rooms: ServerRoom[] = [];
  for (const entry of body) {
    const room = readServerRoom(entry);
    if (room) rooms.push(room);
  }
  return rooms;
}

/** One stored room list entry, or null when the value cannot be one. */
export function readRoomEntry(value: unknown): RoomEntry | null {
  if (!isPlainRecord(value)) return null;
  const id = optionalText(value.id);
  if (!id) return null;
  const time = (v: unknown): string | number =>
    typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" ? v : "";
  return {
    id,
    createdAt: time(value.createdAt),
    updatedAt: time(value.updatedAt),
    lastMessage: optionalString(value.lastMessage) ?? "",
    isShared: value.isShared === true,
  };
}

/**
 * The session's calls go through the web view's own fetch with its cookies;
 * they name the bearer token themselves (none when null).
 */
export interface PlainSession {
  token: string | null;
}

/** A shared room's token goes in its header too, which services prefer over the query. */
export function accessHeader(token: string | null | undefined): Record<string, string> {
  return token ? { "X-Access-Token": token } : {};
}

export function bearerHeader(token: string | null | undefined): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

/** GET /api/my-rooms: the rooms this client or the signed-in user owns. */
export function fetchMyRooms(clientId: string, plain?: PlainSession): Promise<Response> {
  const query = { client_id: clientId };
  if (!plain) return serviceFetch("/api/my-rooms", { query });
  return plainFetch("/api/my-rooms", { query, credentials: "include", headers: bearerHeader(plain.token) });
}

/** GET /api/chat-rooms/{room}: does the room still exist for this client. */
export function checkRoom(roomId: string, clientId: string, plain?: PlainSession): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  const path = servicePath("api", "chat-rooms", roomId);
  if (!plain) return serviceFetch(path);
  return plainFetch(path, {
    credentials: "include",
    headers: { ...bearerHeader(plain.token), "X-Client-Id": clientId },
  });
}

/** POST /api/chat-rooms; the answer's `id` names the new room. */
export function createRoom(clientId: string): Promise<Response> {
  return serviceFetch("/api/chat-rooms", {
    method: "POST",
    json: { owner_id: clientId, client_id: clientId },
  });
}

export function readCreatedRoomId(body: unknown): string | null {
  if (!isPlainRecord(body)) return null;
  const id = optionalText(body.id);
  return id && isValidRoomId(id) ? id : null;
}

export function deleteRoom(roomId: string, clientId: string): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  return serviceFetch(servicePath("api", "chat-rooms", roomId), {
    method: "DELETE",
    query: { client_id: clientId },
  });
}

export interface JoinOptions {
  clientId: string;
  /** Left out by the share route. A reserved nickname is never sent. */
  nickname?: string;
  accessToken?: string;
}

export function joinRoom(roomId: string, options: JoinOptions): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  const nickname =
    options.nickname !== undefined && !isReservedNickname(options.nickname) ? options.nickname : undefined;
  return serviceFetch(servicePath("api", "chat-rooms", roomId, "join"), {
    method: "POST",
    query: { access_token: options.accessToken },
    headers: accessHeader(options.accessToken),
    json: withoutAbsent({ client_id: options.clientId, nickname }),
  });
}

/** Whether the join answer says this client owns the room (false when it does not say). */
export function readJoinIsOwner(body: unknown): boolean {
  return isPlainRecord(body) && optionalBoolean(body.is_owner) === true;
}

export { RESERVED_NICKNAME_ERROR };

/** PUT …/nickname; a reserved nickname is refused here and never sent. */
export function setRoomNickname(roomId: string, clientId: string, nickname: string): Promise<Response> {
  if (isReservedNickname(nickname)) return Promise.reject(new Error(RESERVED_NICKNAME_ERROR));
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  return serviceFetch(servicePath("api", "chat-rooms", roomId, "nickname"), {
    method: "PUT",
    json: { client_id: clientId, nickname },
  });
}

export function setRoomVisibility(roomId: string, clientId: string, visibility: RoomVisibility): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  return serviceFetch(servicePath("api", "chat-rooms", roomId, "visibility"), {
    method: "PUT",
    json: { client_id: clientId, visibility },
  });
}
