// The chat service as one object: every path (percent-encoded segments),
// every query, the headers each call needs, a time limit on every request and
// an abort for all of them at once (a page reset). Callers get answers read
// whole (`Answer`) and the record readers of the endpoint modules; none of
// them builds a path or calls a fetch of its own.

import { queryString, readAnswerText, servicePath, type Query } from "./http";
import { redactText } from "./redact";
import { isValidRoomId } from "./roomId";
import { RESERVED_NICKNAME_ERROR, isReservedNickname } from "./nicknames";
import type { JobRequest } from "./jobs";
import type { RoomVisibility } from "./rooms";

/** An answer read whole inside its time limit. */
export interface Answer {
  status: number;
  ok: boolean;
  /** The parsed JSON body, the text when it is not JSON, or undefined when empty. */
  body: unknown;
  /** False when the body is a text that is not JSON (an error page, say). */
  isJson?: boolean;
  headers?: Headers;
}

export interface ServiceClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ServiceTimeouts {
  /** The session check, sign-out and room claim. */
  session: number;
  /** A page of a room's messages. */
  history: number;
  /** The room poll's messages and members. */
  poll: number;
  /** A job's status, polled every second. */
  jobStatus: number;
  /** A job submission: long enough for a busy service, never for ever. */
  submit: number;
  other: number;
}

export const DEFAULT_SERVICE_TIMEOUTS: ServiceTimeouts = {
  session: 15_000,
  history: 15_000,
  poll: 10_000,
  jobStatus: 10_000,
  submit: 30_000,
  other: 15_000,
};

export const REQUEST_TIMED_OUT = "The request timed out.";
export const REQUEST_ABORTED = "The page was reset.";

export interface ChatServiceDeps {
  /** Service requests through the host's bridge (the service's headers added). */
  apiFetch(path: string, init?: RequestInit): Promise<Response>;
  /** The web view's own fetch, for the session calls that carry its cookies. */
  plainFetch(url: string, init?: RequestInit): Promise<Response>;
  apiBase: string;
  /** The bearer token of the current service, or null. */
  token(): string | null;
  clock: ServiceClock;
  timeouts?: Partial<ServiceTimeouts>;
}

interface Call {
  transport: "api" | "plain";
  method?: "GET" | "POST" | "PUT" | "DELETE";
  path: string;
  query?: Query;
  json?: unknown;
  headers?: Record<string, string>;
  credentials?: RequestCredentials;
  timeout: keyof ServiceTimeouts;
}

function parseBody(text: string): unknown {
  if (text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

// A room id that cannot be one never reaches the service; callers meet it
// exactly like the service's own "room gone".
const ROOM_NOT_FOUND: Answer = { status: 404, ok: false, body: { error: "Room not found" } };

function accessHeader(token: string | null | undefined): Record<string, string> {
  return token ? { "X-Access-Token": token } : {};
}

export interface MessagePageQuery {
  clientId: string;
  limit?: number;
  before?: string | null;
  after?: string | null;
  /** A shared room's access token, sent in its header. */
  accessToken?: string | null;
}

/** The path and query of a page of a room's messages, for callers that take an address. */
export function messagePagePath(roomId: string, query: { limit?: number; before?: string | null }): string {
  return (
    servicePath("api", "chat-rooms", roomId, "messages") + queryString({ limit: query.limit, before: query.before })
  );
}

export function createChatService(deps: ChatServiceDeps) {
  const timeouts: ServiceTimeouts = { ...DEFAULT_SERVICE_TIMEOUTS, ...deps.timeouts };
  const inflight = new Set<AbortController>();

  const bearer = (): Record<string, string> => {
    const token = deps.token();
    return token ? { Authorization: `Bearer ${token}` } : {};
  };

  async function send(call: Call): Promise<Answer> {
    const controller = new AbortController();
    inflight.add(controller);
    const timer = deps.clock.setTimeout(
      () => controller.abort(new DOMException(REQUEST_TIMED_OUT, "TimeoutError")),
      timeouts[call.timeout],
    );
    // The body is read under the same limit: a service that sends its headers
    // and then stalls must not hold the caller either.
    const limit = new Promise<never>((_, reject) => {
      controller.signal.addEventListener("abort", () => reject(controller.signal.reason), { once: true });
    });
    limit.catch(() => {});
    try {
      const headers: Record<string, string> = { ...call.headers };
      const init: RequestInit = { method: call.method ?? "GET", headers, signal: controller.signal };
      if (call.json !== undefined) {
        headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(call.json);
      }
      if (call.credentials) init.credentials = call.credentials;
      const path = call.path + queryString(call.query);
      const fetched = call.transport === "api" ? deps.apiFetch(path, init) : deps.plainFetch(deps.apiBase + path, init);
      const response = await Promise.race([fetched, limit]);
      const text = await Promise.race([readAnswerText(response), limit]);
      const body = text === null ? null : parseBody(text);
      return {
        status: response.status,
        ok: response.ok,
        body,
        isJson: !(typeof body === "string" && text === body),
        headers: response.headers,
      };
    } catch (error) {
      // Refusals may quote the whole address, which may hold a client id or token.
      if (error instanceof Error && redactText(error.message) !== error.message) {
        const copy = new Error(redactText(error.message));
        copy.name = error.name;
        throw copy;
      }
      throw error;
    } finally {
      deps.clock.clearTimeout(timer);
      inflight.delete(controller);
    }
  }

  const api = (call: Omit<Call, "transport">) => send({ ...call, transport: "api" });
  const room = (roomId: string, ...rest: string[]) => servicePath("api", "chat-rooms", roomId, ...rest);
  const guarded = (roomId: string, run: () => Promise<Answer>): Promise<Answer> =>
    isValidRoomId(roomId) ? run() : Promise.resolve(ROOM_NOT_FOUND);

  const session = {
    /** GET /auth/me with the web view's cookies and the anonymous client id. */
    me(clientId: string | null): Promise<Answer> {
      const headers = bearer();
      if (clientId) headers["X-Client-ID"] = clientId;
      return send({
        transport: "plain",
        path: servicePath("auth", "me"),
        query: { client_id: clientId },
        headers,
        credentials: "include",
        timeout: "session",
      });
    },
    logout(): Promise<Answer> {
      return send({
        transport: "plain",
        method: "POST",
        path: servicePath("auth", "logout"),
        headers: bearer(),
        credentials: "include",
        timeout: "session",
      });
    },
    /** Claims the anonymous client's rooms for the signed-in user (the open room named when it is one). */
    claimRooms(clientId: string, roomId?: string | null): Promise<Answer> {
      const json: Record<string, string> = { client_id: clientId };
      if (roomId) json.room_id = roomId;
      return send({
        transport: "plain",
        method: "POST",
        path: servicePath("api", "claim-rooms"),
        json,
        headers: { ...bearer(), "X-Client-Id": clientId },
        credentials: "include",
        timeout: "session",
      });
    },
    /** After a sign-in: the open room claimed through the bridge, so the service's own headers go with it. */
    claimOpenRoom(clientId: string, roomId: string): Promise<Answer> {
      return api({
        method: "POST",
        path: servicePath("api", "claim-rooms"),
        json: { client_id: clientId, room_id: roomId },
        timeout: "session",
      });
    },
    /** The signed-in user's room list with the web view's cookies. */
    myRooms(clientId: string): Promise<Answer> {
      return send({
        transport: "plain",
        path: servicePath("api", "my-rooms"),
        query: { client_id: clientId },
        headers: { ...bearer(), "X-Client-Id": clientId },
        credentials: "include",
        timeout: "session",
      });
    },
    checkRoom(roomId: string, clientId: string): Promise<Answer> {
      return guarded(roomId, () =>
        send({
          transport: "plain",
          path: room(roomId),
          headers: { ...bearer(), "X-Client-Id": clientId },
          credentials: "include",
          timeout: "session",
        }),
      );
    },
  };

  const rooms = {
    mine(clientId: string): Promise<Answer> {
      return api({ path: servicePath("api", "my-rooms"), query: { client_id: clientId }, timeout: "other" });
    },
    check(roomId: string): Promise<Answer> {
      return guarded(roomId, () => api({ path: room(roomId), timeout: "other" }));
    },
    create(clientId: string): Promise<Answer> {
      return api({
        method: "POST",
        path: servicePath("api", "chat-rooms"),
        json: { owner_id: clientId, client_id: clientId },
        timeout: "other",
      });
    },
    remove(roomId: string, clientId: string): Promise<Answer> {
      return guarded(roomId, () =>
        api({ method: "DELETE", path: room(roomId), query: { client_id: clientId }, timeout: "other" }),
      );
    },
    /** A shared room's token travels in its header, never in an address that logs keep. */
    join(roomId: string, body: { clientId: string; nickname?: string }, accessToken?: string | null): Promise<Answer> {
      const json: Record<string, string> = { client_id: body.clientId };
      // A reserved nickname is never sent: the service's rooms would show a person as command output.
      if (body.nickname !== undefined && !isReservedNickname(body.nickname)) json.nickname = body.nickname;
      return guarded(roomId, () =>
        api({
          method: "POST",
          path: room(roomId, "join"),
          json,
          headers: accessHeader(accessToken),
          timeout: "other",
        }),
      );
    },
    nickname(roomId: string, clientId: string, nickname: string): Promise<Answer> {
      if (isReservedNickname(nickname)) return Promise.reject(new Error(RESERVED_NICKNAME_ERROR));
      return guarded(roomId, () =>
        api({
          method: "PUT",
          path: room(roomId, "nickname"),
          json: { client_id: clientId, nickname },
          timeout: "other",
        }),
      );
    },
    visibility(roomId: string, clientId: string, visibility: RoomVisibility): Promise<Answer> {
      return guarded(roomId, () =>
        api({
          method: "PUT",
          path: room(roomId, "visibility"),
          json: { client_id: clientId, visibility },
          timeout: "other",
        }),
      );
    },
    /** The link a room is shared by. */
    shareLink(roomId: string): string {
      return deps.apiBase + servicePath("chat", "share", roomId);
    },
  };

  const members = {
    list(roomId: string, clientId: string, options: { poll?: boolean } = {}): Promise<Answer> {
      return guarded(roomId, () =>
        api({
          path: room(roomId, "members"),
          query: { client_id: clientId },
          timeout: options.poll ? "poll" : "other",
        }),
      );
    },
    /** The owner removes a member; the member's id is one encoded segment, whatever it holds. */
    kick(roomId: string, memberClientId: string, requesterClientId: string): Promise<Answer> {
      return guarded(roomId, () =>
        api({
          method: "DELETE",
          path: room(roomId, "members", memberClientId),
          query: { requester_client_id: requesterClientId },
          timeout: "other",
        }),
      );
    },
  };

  const messages = {
    /** A page of a room's messages: the newest `limit`, those before a time, or those after the cursor. */
    page(roomId: string, query: MessagePageQuery, options: { poll?: boolean } = {}): Promise<Answer> {
      return guarded(roomId, () =>
        api({
          path: room(roomId, "messages"),
          query: { client_id: query.clientId, limit: query.limit, before: query.before, after: query.after },
          headers: accessHeader(query.accessToken),
          timeout: options.poll ? "poll" : "history",
        }),
      );
    },
  };

  const jobs = {
    submit(request: JobRequest): Promise<Answer> {
      return api({ method: "POST", path: servicePath("api", "jobs"), json: request, timeout: "submit" });
    },
    /** A job's status; polls add the time, so no cache between the page and the service answers. */
    status(jobId: string): Promise<Answer> {
      return api({ path: servicePath("api", "jobs", jobId), query: { _t: deps.clock.now() }, timeout: "jobStatus" });
    },
  };

  const tokens = {
    balance(): Promise<Answer> {
      return api({ path: servicePath("api", "tokens", "balance"), timeout: "other" });
    },
  };

  const models = {
    /** The tier catalogue; it needs no service headers. */
    list(): Promise<Answer> {
      return send({ transport: "plain", path: servicePath("api", "models"), timeout: "other" });
    },
  };

  const account = {
    changeEmail(email: string): Promise<Answer> {
      return api({ method: "PUT", path: servicePath("api", "auth", "me", "email"), json: { email }, timeout: "other" });
    },
  };

  return {
    apiBase: deps.apiBase,
    session,
    rooms,
    members,
    messages,
    jobs,
    tokens,
    models,
    account,
    /** Ends every request still on its way (a page reset). */
    abortAll(): void {
      for (const controller of [...inflight]) controller.abort(new DOMException(REQUEST_ABORTED, "AbortError"));
      inflight.clear();
    },
  };
}

export type ChatService = ReturnType<typeof createChatService>;
