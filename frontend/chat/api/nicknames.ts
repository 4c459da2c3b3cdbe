// The one nickname the service's rooms reserve: command output travels under it.

export const SYSTEM_NICKNAME = "SYSTEM";
export const RESERVED_NICKNAME_ERROR = "That nickname is reserved for command output.";

/** "SYSTEM" in any case, with blanks around it, is no nickname a person may take. */
export function isReservedNickname(nickname: unknown): boolean {
  return typeof nickname === "string" && nickname.trim().toUpperCase() === SYSTEM_NICKNAME;
}
