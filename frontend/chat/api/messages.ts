// GET /api/chat-rooms/{room}/messages: the room's history, its poll, a job
// end's refresh, the older pages and the transcript reader.
import { roomNotFoundAnswer, serviceFetch, servicePath } from "./http";
import { isPlainRecord, optionalString, optionalText, withoutAbsent } from "./read";
import { isValidRoomId } from "./roomId";
import { accessHeader } from "./rooms";

/** A message as the service sends it. Every field may be missing. */
export interface ServerMessage {
  role?: string;
  content?: string;
  nickname?: string;
  client_id?: string;
  /** Fixed-width UTC ISO text with milliseconds ("2026-05-01T10:00:00.000Z"). */
  created_at?: string;
  job_id?: string;
  status?: string;
  model?: string;
}

/** What a messages answer says about its room, when it is an object. */
export interface MessagesRoomInfo {
  visibility?: string;
  model?: string;
}

export interface MessagesAnswer {
  messages: ServerMessage[];
  room?: MessagesRoomInfo;
}

/** One service message, its fields kept only where they have the right kind. */
export function readServerMessage(value: unknown): ServerMessage | null {
  if (!isPlainRecord(value)) return null;
  return withoutAbsent<ServerMessage>({
    role: optionalString(value.role),
    content: optionalString(value.content),
    nickname: optionalString(value.nickname),
    client_id: optionalText(value.client_id),
    created_at: optionalString(value.created_at),
    job_id: optionalText(value.job_id),
    status: optionalString(value.status),
    model: optionalString(value.model),
  });
}

/**
 * The answer's message list: an array is the list itself, an object gives its
 * `messages`; anything else (or a missing list) is an empty list. Entries that
 * are not objects are dropped.
 */
export function readMessageList(body: unknown): ServerMessage[] {
  const list = Array.isArray(body) ? body : isPlainRecord(body) ? body.messages : undefined;
  if (!Array.isArray(list)) return [];
  const messages: ServerMessage[] = [];
  for (const entry of list) {
    const message = readServerMessage(entry);
    if (message) messages.push(message);
  }
  return messages;
}

export function readMessagesAnswer(body: unknown): MessagesAnswer {
  const answer: MessagesAnswer = { messages: readMessageList(body) };
  if (isPlainRecord(body) && isPlainRecord(body.room)) {
    answer.room = withoutAbsent<MessagesRoomInfo>({
      visibility: optionalString(body.room.visibility),
      model: optionalString(body.room.model),
    });
  }
  return answer;
}

export interface MessagesQuery {
  /** Left out by the transcript reader, which is identified by its headers alone. */
  clientId?: string;
  /** The newest `limit` messages, oldest first. */
  limit?: number;
  /** Only messages created strictly after this `created_at`. */
  after?: string;
  /** Only messages created strictly before this `created_at`. */
  before?: string;
  accessToken?: string;
  signal?: AbortSignal;
}

export function fetchMessages(roomId: string, query: MessagesQuery = {}): Promise<Response> {
  if (!isValidRoomId(roomId)) return Promise.resolve(roomNotFoundAnswer());
  return serviceFetch(servicePath("api", "chat-rooms", roomId, "messages"), {
    query: {
      client_id: query.clientId,
      limit: query.limit,
      after: query.after,
      before: query.before,
      access_token: query.accessToken,
    },
    headers: accessHeader(query.accessToken),
    signal: query.signal,
  });
}
