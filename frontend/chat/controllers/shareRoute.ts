// The share route's work: join a room by its link, note it in the stored
// room list and as the current room, and hand over to the chat page, which
// joins it again with the nickname when it restores the room.

import { CHAT_ROOMS_KEY, CHAT_ROOM_ID_KEY } from "../../foundation/storageKeys";
import { DeletedRooms } from "./deletedRooms";
import { isValidRoomId } from "../api/roomId";
import type { Answer } from "../api/service";
import type { RoomEntry } from "./records";
import { readStoredJson, writeStoredJson, type ChatLog, type ChatStorage } from "./storedJson";

export const SHARE_ROOM_NOT_FOUND = "Room not found";
export const SHARE_ROOM_PRIVATE = "This room is private. Ask the owner to make it shareable first.";
export const SHARE_LOAD_FAILED = "Failed to load room";
/** The room list's cap when a room is put in front (a touch, a shared link). */
export const ROOM_LIST_CAP = 20;
/** The cap of the list the room claim stores after a sign-in. */
export const CLAIM_LIST_CAP = 50;

export interface ShareJoinEnv {
  apiBase: string;
  /** The service client's join (`rooms.join`). */
  join(roomId: string, body: { clientId: string }): Promise<Answer>;
  storage: ChatStorage;
  clientId: string;
  now(): number;
  navigate(path: string, options?: { replace?: boolean }): void;
  log?: ChatLog;
}

export async function joinSharedRoom(
  env: ShareJoinEnv,
  roomId: string | undefined,
): Promise<{ error: string } | { roomId: string }> {
  if (!isValidRoomId(roomId)) return { error: SHARE_ROOM_NOT_FOUND };
  const log = env.log ?? console;
  try {
    const response = await env.join(roomId, { clientId: env.clientId });
    if (response.status === 404) return { error: SHARE_ROOM_NOT_FOUND };
    if (response.status === 403) return { error: SHARE_ROOM_PRIVATE };
    if (!response.ok) return { error: SHARE_LOAD_FAILED };
    const body = response.body;
    const isOwner = typeof body === "object" && body !== null && (body as { is_owner?: unknown }).is_owner === true;
    const deleted = new DeletedRooms(env.storage, env.apiBase, log);
    const stored = deleted.filterDeletedRooms<RoomEntry>(readStoredJson(env.storage, CHAT_ROOMS_KEY, log));
    if (!stored.some((room) => room.id === roomId)) {
      const now = env.now();
      const rooms = [{ id: roomId, lastMessage: "", createdAt: now, updatedAt: now, isShared: !isOwner }, ...stored];
      writeStoredJson(env.storage, CHAT_ROOMS_KEY, rooms.slice(0, ROOM_LIST_CAP), log);
    }
    writeStoredJson(env.storage, CHAT_ROOM_ID_KEY, roomId, log);
    env.navigate("/" + roomId, { replace: true });
    return { roomId };
  } catch (error) {
    const message = error instanceof Error ? error.message : "";
    return { error: message || SHARE_LOAD_FAILED };
  }
}
