// The records of the session controller: the protocol layer's, and the two
// the session adds (the signed-in user as it is held, and the balance as it
// is shown).

import type { TokenBalance as ServiceBalance } from "../api/tokens";

export type { ChatMessage } from "../model/chatMessage";
export type { ServerMessage } from "../api/messages";
export type { RoomEntry, ServerRoom } from "../api/rooms";
export type { RoomMember } from "../api/members";
export type { PendingJob } from "../api/jobs";
export type { BanInfo } from "../api/restriction";
export type { ChatUser } from "../api/auth";

/** The balance as the page shows it: `debug_override` says a debug value replaced `balance`. */
export type TokenBalance = Omit<ServiceBalance, "debug_override"> & { debug_override?: boolean };
