// A room id comes from places anyone can write: the page's route, a share
// link, the join field. Only ids of the service's own alphabet are ever put
// into a request; anything else is a room that does not exist.

const ROOM_ID = /^[A-Za-z0-9_-]{1,64}$/;

export const ROOM_NOT_FOUND = "Room not found";

export function isValidRoomId(id: unknown): id is string {
  return typeof id === "string" && ROOM_ID.test(id);
}

/** The id as given, trimmed, when it can be a room's; else null ("room not found"). */
export function parseRoomId(text: unknown): string | null {
  if (typeof text !== "string") return null;
  const id = text.trim();
  return isValidRoomId(id) ? id : null;
}
