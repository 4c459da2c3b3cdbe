// Pure helpers for rooms: the shown form of an id, the id a user types back,
// the room's colour theme and the nickname the client uses in rooms.

export interface RoomTheme {
  hue: number;
  bg: string;
  accent: string;
  messageBg?: string;
  messageBgOwn?: string;
}

/** The id in upper case in groups of four: "abcdefghij" → "ABCD-EFGH-IJ". */
export function formatRoomId(roomId: string | null | undefined): string {
  if (!roomId) return "";
  const upper = roomId.toUpperCase();
  const groups: string[] = [];
  for (let i = 0; i < upper.length; i += 4) groups.push(upper.slice(i, i + 4));
  return groups.join("-");
}

/** What the join field holds, as a room id: trimmed, lower case, without "-". */
export function roomIdFromInput(input: string): string {
  return input.trim().toLowerCase().replaceAll("-", "");
}

export function roomTheme(roomId: string | null | undefined): RoomTheme {
  if (!roomId) return { hue: 260, bg: "#1a1a2e", accent: "#7b68ee" };
  let h = 0;
  for (let i = 0; i < roomId.length; i++) h = (Math.imul(h, 32) - h + roomId.charCodeAt(i)) | 0;
  const hue = Math.abs(h) % 360;
  return {
    hue,
    bg: `hsl(${hue}, 25%, 12%)`,
    accent: `hsl(${hue}, 60%, 65%)`,
    messageBg: `hsla(${hue}, 40%, 20%, 0.8)`,
    messageBgOwn: `hsla(${hue}, 50%, 25%, 0.9)`,
  };
}

export interface NicknameUser {
  username?: unknown;
  email?: unknown;
}

/** The signed-in user's name (or the part of the address before "@") when so chosen, else the anonymous one. */
export function roomNickname(
  user: NicknameUser | null | undefined,
  useRealUsername: boolean,
  anonymous: string,
): string {
  if (user && useRealUsername) {
    if (typeof user.username === "string" && user.username !== "") return user.username;
    if (typeof user.email === "string" && user.email !== "") return user.email.split("@")[0];
  }
  return anonymous;
}

/** The key of a choice made while no room is open (a tier picked before the first message). */
export const NO_ROOM = "";
