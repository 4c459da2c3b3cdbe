// The session's and the room operations' user-visible texts, one place for each.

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

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
