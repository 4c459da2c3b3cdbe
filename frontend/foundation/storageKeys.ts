// Every local-storage key the page reads or writes, in one place, so that two
// parts of the page can never pick the same name for different records, and a
// new record is added here rather than spelled out where it is used.

/** The settings record, stored whole. */
export const SETTINGS_KEY = "ostrilon_settings";

/** The anonymous client id, which also claims the rooms made without an account. */
export const CLIENT_ID_KEY = "ostrilon_client_id";
/** The nickname record: the client id it belongs to and the nickname. */
export const IDENTITY_KEY = "ostrilon_anonymous_identity";
/** The older single-key form of the nickname, still read when no record exists. */
export const NICKNAME_KEY = "ostrilon_nickname";

/** The signed-in user as the service reported it. */
export const USER_KEY = "user";
/** The bearer token of the signed-in user. */
export const TOKEN_KEY = "ostrilon_token";
/** The service base a stored token was issued by; the token goes nowhere else. */
export const TOKEN_BASE_KEY = "ostrilon_token_base";
/** A sign-in through an outside provider that has not come back yet. */
export const OAUTH_PENDING_KEY = "ostrilon_oauth_pending";

/** The list of rooms this client knows. */
export const CHAT_ROOMS_KEY = "ostrilon_chat_rooms";
/** The room the chat page shows. */
export const CHAT_ROOM_ID_KEY = "ostrilon_chat_room_id";
/** Session storage: a typed message that found no room, offered again after the page reloads. */
export const CHAT_DRAFT_KEY = "ostrilon_chat_draft";
/** The rooms deleted (or found gone) here, one set per service base. */
export const deletedRoomsKey = (apiBase: string) => `ostrilon_deleted_rooms:${apiBase}`;

/** The local file tree. */
export const VFS_KEY = "ostrilon_vfs";
/** The transcript cache, one per service base and identity (user id, client id or null). */
export const transcriptCacheKey = (apiBase: string, identity: string | number | null) =>
  `ostrilon_chat_logs:${JSON.stringify([apiBase, identity])}`;

/** The explorer's open-file tabs. */
export const FILE_TABS_KEY = "ostrilon_file_tabs";
/** The explorer's layout: "list" or "collection". */
export const EXPLORER_LAYOUT_KEY = "ostrilon_explorer_layout";
/** Whether the explorer wears its retro theme. */
export const EXPLORER_XP_KEY = "ostrilon_explorer_xp";

/** The restriction record the service sent; its presence means "restricted". */
export const BAN_INFO_KEY = "ostrilon_ban_info";
/**
 * Session storage: when the restriction page last reloaded by itself, so it
 * reloads at most once in a while however the checks answer.
 */
export const BAN_RELOAD_AT_KEY = "ostrilon_ban_reload_at";
/** "true" once the first-run notice was accepted on this client. */
export const DISCLAIMER_KEY = "ostrilon_disclaimer_accepted";
/** "true" once an appeal of this restriction was sent; one marker per restriction time. */
export const appealSubmittedKey = (bannedAt?: string | number | null) =>
  bannedAt ? `ostrilon_appeal_submitted_${bannedAt}` : "ostrilon_appeal_submitted";

/** What signing out removes: everything that speaks for the signed-in account. */
export const SIGNED_IN_KEYS: readonly string[] = [
  USER_KEY,
  TOKEN_KEY,
  TOKEN_BASE_KEY,
  CHAT_ROOMS_KEY,
  CHAT_ROOM_ID_KEY,
  OAUTH_PENDING_KEY,
];
