// The one road to the chat service. Every endpoint module builds its request
// here: paths from encoded segments, queries from records, JSON bodies with
// their content type, and the room and job headers the service expects. No
// caller puts a path or a query together by hand.
import { CLIENT_ID_KEY } from "../../foundation/storageKeys";
import { apiFetch } from "../../foundation/native";
import { getApiBase } from "../../foundation/settings";
import { readItem } from "../../foundation/storage";
import { redactText } from "./redact";

export type QueryValue = string | number | boolean | null | undefined;
export type Query = Record<string, QueryValue>;

/** Percent-encodes every segment, so an id can never reach another path. */
export function servicePath(...segments: string[]): string {
  return segments.map((segment) => `/${encodeURIComponent(segment)}`).join("");
}

/** "?a=1&b=x%20y", keys in the given order; absent and empty values are left out. */
export function queryString(query: Query = {}): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === "") continue;
    parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  }
  return parts.length > 0 ? `?${parts.join("&")}` : "";
}

const ROOM_OR_JOB_PATH = /^(?:\/api)?\/(?:chat-rooms|jobs)(?:\/.*)?$/;
const JOB_PATH = /^(?:\/api)?\/jobs(?:\/.*)?$/;

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/**
 * The access token of a shared room's page route, with the route's last path
 * segment (the room), when the page is showing one.
 */
function routeAccess(base: string): { token: string; room: string } | null {
  const { hash, href } = window.location;
  const route = hash.startsWith("#/") ? hash.slice(1) : href;
  let parsed: URL;
  try {
    parsed = new URL(route, base);
  } catch {
    return null;
  }
  const token = parsed.searchParams.get("access_token");
  const room = parsed.pathname
    .split("/")
    .filter((segment) => segment !== "")
    .pop();
  if (!token || !room) return null;
  return { token, room: decodeSegment(room) };
}

/**
 * The chat-room and job headers: the anonymous client id on every room and
 * job path, and a shared room's access token on that room's paths and on
 * jobs while the page's route carries one.
 */
export function chatServiceHeaders(url: URL): Record<string, string> {
  const headers: Record<string, string> = {};
  const path = url.pathname;
  if (!ROOM_OR_JOB_PATH.test(path)) return headers;
  const clientId = readItem(CLIENT_ID_KEY);
  if (clientId) headers["X-Client-Id"] = clientId;
  const access = routeAccess(getApiBase());
  if (access) {
    const room = `/chat-rooms/${encodeURIComponent(access.room)}`;
    if (path.endsWith(room) || path.includes(`${room}/`) || JOB_PATH.test(path)) {
      headers["X-Access-Token"] = access.token;
    }
  }
  return headers;
}

export interface ServiceRequest {
  method?: "GET" | "POST" | "PUT" | "DELETE";
  query?: Query;
  /** Sent as JSON with its content type. */
  json?: unknown;
  /** A body of another kind, sent as it is. */
  body?: BodyInit;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

// The bridge's refusals quote the whole address, and the address may hold an
// access token or a client id; what a caller shows or logs must not.
function redactedFailure(error: unknown): unknown {
  if (typeof error === "string") return redactText(error);
  if (error instanceof Error) {
    const message = redactText(error.message);
    if (message === error.message) return error;
    const copy = new Error(message);
    copy.name = error.name;
    return copy;
  }
  return error;
}

function requestInit(request: ServiceRequest): RequestInit {
  const headers: Record<string, string> = { ...request.headers };
  const init: RequestInit = { method: request.method ?? "GET", headers, signal: request.signal };
  if (request.body !== undefined) init.body = request.body;
  if (request.json !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(request.json);
  }
  return init;
}

/**
 * `apiFetch` with the chat service's room and job headers: what every chat
 * request that takes a raw path and init goes through.
 */
export function chatApiFetch(path: string, init: RequestInit = {}): Promise<Response> {
  return apiFetch(path, { ...init, serviceHeaders: chatServiceHeaders });
}

/** A request through `apiFetch` (the host's fetch bridge, the service's own headers). */
export async function serviceFetch(path: string, request: ServiceRequest = {}): Promise<Response> {
  try {
    return await apiFetch(path + queryString(request.query), {
      ...requestInit(request),
      serviceHeaders: chatServiceHeaders,
    });
  } catch (error) {
    throw redactedFailure(error);
  }
}

export interface PlainRequest extends ServiceRequest {
  /** The session's calls send the web view's cookies along. */
  credentials?: RequestCredentials;
}

/** A request through the web view's own fetch: only the headers the caller gives. */
export async function plainFetch(path: string, request: PlainRequest = {}): Promise<Response> {
  const init = requestInit(request);
  if (request.credentials) init.credentials = request.credentials;
  try {
    return await window.fetch(getApiBase() + path + queryString(request.query), init);
  } catch (error) {
    throw redactedFailure(error);
  }
}

/**
 * The answer for a request that was never sent because its room id cannot
 * be one: callers meet it exactly like the service's own "room gone".
 */
export function roomNotFoundAnswer(): Response {
  return new Response(JSON.stringify({ error: "Room not found" }), {
    status: 404,
    headers: { "Content-Type": "application/json" },
  });
}

/** Answers are read up to this many characters; a larger one counts as unreadable. */
export const MAX_ANSWER_CHARS = 16 * 1024 * 1024;

/**
 * The answer's body as text, or null when it cannot be read whole: a dropped
 * connection, a body that stops halfway, or one beyond `MAX_ANSWER_CHARS`.
 * Reads a copy, so the response stays readable for others.
 */
export async function readAnswerText(response: Response): Promise<string | null> {
  let copy: Response;
  try {
    copy = response.clone();
  } catch {
    return null;
  }
  try {
    if (!copy.body) return await copy.text();
    const reader = copy.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
      if (text.length > MAX_ANSWER_CHARS) {
        void reader.cancel().catch(() => {});
        return null;
      }
    }
    return text + decoder.decode();
  } catch {
    return null;
  }
}

/** The answer's body parsed as JSON, or null when it is not JSON or cannot be read. */
export async function readAnswerJson(response: Response): Promise<unknown> {
  const text = await readAnswerText(response);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}
