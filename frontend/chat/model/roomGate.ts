// Whether a command of the model's reply must wait for the user's Run or Skip.
// Other people's text in a room reaches the model, so a command it writes
// there may be theirs. Who can write is judged from everything the page knows
// (visibility, members, and who wrote the messages it holds); anything not
// known yet counts as "someone else might".
import { isLocalJobId } from "./chatMessage";
import { SYSTEM_NICKNAME } from "./systemOutput";

export interface RoomGateMessage {
  role?: unknown;
  nickname?: unknown;
  client_id?: unknown;
  jobId?: unknown;
}

export interface RoomGateFacts {
  /** The room's visibility; null while the service has not said. */
  visibility: string | null;
  /** The room's members; null while the service has not said. */
  members: readonly { client_id: string }[] | null;
  clientId: string;
  nickname: string;
  /** The room's messages as the page holds them (loaded and polled). */
  messages: readonly RoomGateMessage[];
}

function writtenByOther(message: RoomGateMessage, clientId: string, nickname: string): boolean {
  // Made by this page itself (typed text, notices, local replies).
  if (isLocalJobId(message.jobId)) return false;
  const author = message.client_id;
  if (message.role === "assistant") {
    // The model's reply carries the client whose job it answered, when it says.
    return typeof author === "string" && author !== "" && author !== clientId;
  }
  if (author !== clientId) return true;
  const name = message.nickname;
  if (typeof name !== "string" || name === "") return false;
  // This client's own command output goes out under the reserved name.
  return name !== nickname && name !== SYSTEM_NICKNAME;
}

export function mustAskToRun(facts: RoomGateFacts): boolean {
  const { visibility, members, clientId, nickname, messages } = facts;
  if (visibility === null || members === null) return true;
  if (visibility !== "private") return true;
  if (members.some((member) => member.client_id !== clientId)) return true;
  return messages.some((message) => writtenByOther(message, clientId, nickname));
}
