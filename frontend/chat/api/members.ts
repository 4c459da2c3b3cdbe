// GET /api/chat-rooms/{room}/members and the owner's removal of a member.
import { roomNotFoundAnswer, serviceFetch, servicePath } from "./http";
import { isPlainRecord, optionalString, optionalText, withoutAbsent } from "./read";
import { isValidRoomId } from "./roomId";

export interface RoomMember {
  client_id: string;
  nickname?: string;
  /** "owner" for the room's owner. */
  role?: string;
}

export interface MembersAnswer {
  members: RoomMember[];
  isOwner: boolean;
  visibility?: string;
}

export function readMembersAnswer(body: unknown): MembersAnswer {
  if (!isPlainRecord(body)) return { members: [], isOwner: false };
  const members: RoomMember[] = [];
  if (Array.isArray(body.members)) {
    for (const entry of body.members) {
      if (!isPlainRecord(entry)) continue;
      const clientId = optionalText(entry.client_id);
      if (!clientId) continue;
      members.push(
        withoutAbsent<RoomMember>({
          client_id: clientId,
          nickname: optionalString(entry.nickname),
          role: optionalString(entry.role),
        }),
      );
    }
  }
  const answer: MembersAnswer = { members, isOwner: body.is_owner === true };
  if (isPlainRecord(body.room)) {
    const visibility = optionalString(body.room.visibility);
    if (visibility !== undefined) answer.visibility = visibility;
  }
  return answer;
}

export function fetchMembers(roomId: string, clientId: string, signal?: AbortSignal): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  return serviceFetch(servicePath("api", "chat-rooms", roomId, "members"), {
    query: { client_id: clientId },
    signal,
  });
}

/** DELETE …/members/{client}: the member's id is another client's choice, so it is encoded too. */
export function removeMember(roomId: string, memberClientId: string, requesterClientId: string): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  return serviceFetch(servicePath("api", "chat-rooms", roomId, "members", memberClientId), {
    method: "DELETE",
    query: { requester_client_id: requesterClientId },
  });
}
