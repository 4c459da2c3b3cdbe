// Command output of the agent loop travels through the service as an
// ordinary message marked "SYSTEM". Anyone in a shared room could write that
// marker, so the marker alone is only a claim: it is believed when it comes
// from the client that submitted the job it would fold into.

import { SYSTEM_NICKNAME } from "../api/nicknames";

export { SYSTEM_NICKNAME, isReservedNickname } from "../api/nicknames";
export const SYSTEM_PREFIX = "SYSTEM:";

interface MessageLike {
  role?: unknown;
  nickname?: unknown;
  content?: unknown;
}

/** The marker: nickname "SYSTEM" or a text beginning "SYSTEM:". */
export function hasSystemMarker(message: MessageLike): boolean {
  return (
    message.nickname === SYSTEM_NICKNAME ||
    (typeof message.content === "string" && message.content.startsWith(SYSTEM_PREFIX))
  );
}

/**
 * Whether a message is command output of the agent loop: the service's role "system", or the
 * marker from the client that submitted the job the message follows (`submitter`, when
 * known). Anyone else's marker is an ordinary message of theirs.
 */
export function isCommandOutput(message: MessageLike & { client_id?: unknown }, submitter?: string): boolean {
  if (message.role === "system") return true;
  const author = message.client_id;
  return typeof author === "string" && author !== "" && author === submitter && hasSystemMarker(message);
}

/** The service's own form of the predicate: role "system" or the marker. */
export function isSystemOutput(message: MessageLike): boolean {
  return message.role === "system" || hasSystemMarker(message);
}
