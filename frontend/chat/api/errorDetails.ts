// The small diagnostic record kept on a failed submission and sent with an
// issue report, and the one-line error texts built from failures. The record
// holds only fixed fields: never a token, a password, an API key or a request
// body, and its texts pass through the redaction of addresses and secrets.
import { isPlainRecord } from "./read";
import { redactText } from "./redact";

export interface ErrorDetails {
  endpoint: string;
  method: string;
  room_id: string;
  occurred_at: string;
  user_agent: string;
  frontend_build: string;
  http_status?: number;
  code?: string;
  message?: string;
  retry_after?: string;
  api_track?: string;
}

export const CONNECTION_FAILED = "Connection failed. Please try again.";
export const DEFAULT_CAP = 1024;
const ROOM_CAP = 100;
const USER_AGENT_CAP = 512;
const BUILD_CAP = 120;
const CODE_CAP = 128;
const RETRY_AFTER_CAP = 64;
const API_TRACK_CAP = 32;
export const API_TRACK_HEADER = "X-Ostrilon-API-Track";

/** The text cut to its first `cap` characters; anything that is not a text is "". */
export function capText(value: unknown, cap: number = DEFAULT_CAP): string {
  return typeof value === "string" ? value.slice(0, cap) : "";
}

const nonBlank = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

/** The first non-blank text among the value, its `message` and its `error`. */
export function errorText(value: unknown): string {
  let text: string = CONNECTION_FAILED;
  if (nonBlank(value)) text = value;
  else if (typeof value === "object" && value !== null) {
    const { message, error } = value as { message?: unknown; error?: unknown };
    if (nonBlank(message)) text = message;
    else if (nonBlank(error)) text = error;
  }
  return redactText(text);
}

/** This build's entry script, as Vite names it under the assets folder: "/static/index-<hash>.js". */
const MAIN_SCRIPT = /\/static\/index-[\w-]+\.js(?:$|\?)/;

function frontendBuild(): string {
  if (typeof document === "undefined") return "";
  for (const script of Array.from(document.getElementsByTagName("script"))) {
    const src = script.getAttribute("src") ?? "";
    if (!MAIN_SCRIPT.test(src)) continue;
    const path = src.split("?")[0];
    return capText(path.slice(path.lastIndexOf("/") + 1), BUILD_CAP);
  }
  return "";
}

function userAgent(): string {
  try {
    return capText(navigator.userAgent, USER_AGENT_CAP);
  } catch {
    return "";
  }
}

export function baseErrorDetails(roomId: unknown, now: Date = new Date()): ErrorDetails {
  return {
    endpoint: "/api/jobs",
    method: "POST",
    room_id: capText(roomId, ROOM_CAP),
    occurred_at: now.toISOString(),
    user_agent: userAgent(),
    frontend_build: frontendBuild(),
  };
}

export function networkErrorDetails(error: unknown, roomId: unknown): ErrorDetails {
  return { ...baseErrorDetails(roomId), code: "network_error", message: capText(errorText(error)) };
}

/**
 * The wait a `Retry-After` header asks for, in whole seconds, whether it is
 * given in seconds or as an HTTP date; null when it is neither.
 */
export function retryAfterSeconds(header: string | null | undefined, now: number = Date.now()): number | null {
  if (typeof header !== "string") return null;
  const text = header.trim();
  if (/^\d+$/.test(text)) return Number(text);
  if (!/[a-z]/i.test(text)) return null;
  const at = Date.parse(text);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export interface HttpError extends Error {
  errorDetails: ErrorDetails;
  status: number;
}

/** A failed answer as read whole: its status, its headers and its parsed body. */
export interface FailedAnswer {
  status: number;
  headers?: Headers;
  body: unknown;
  /** False when the body is a text that is not JSON: an error page is never quoted. */
  isJson?: boolean;
}

/** An error for a failed answer: "HTTP 429 — text Retry after 30 seconds.", with its details. */
export function httpError(response: FailedAnswer, roomId: unknown, prefix = ""): HttpError {
  const body = response.isJson === false ? null : response.body;
  let rawMessage: unknown = undefined;
  if (typeof body === "string") rawMessage = body;
  else if (isPlainRecord(body)) rawMessage = nonBlank(body.error) ? body.error : body.message;
  const message = redactText(capText(rawMessage));
  const code = isPlainRecord(body) ? redactText(capText(body.code, CODE_CAP)) : "";
  const retryHeader = response.headers?.get("Retry-After") ?? null;
  const retryAfter = capText(retryHeader ?? "", RETRY_AFTER_CAP);
  const apiTrack = capText(response.headers?.get(API_TRACK_HEADER) ?? "", API_TRACK_CAP);

  let text = `${prefix}HTTP ${response.status}`;
  if (message !== "") text += ` — ${message}`;
  if (retryAfter !== "") {
    // A date would read "Retry after Tue, 05 May … seconds."; say its seconds instead.
    const seconds = /^\s*\d+\s*$/.test(retryAfter) ? retryAfter.trim() : retryAfterSeconds(retryHeader);
    if (seconds !== null) text += ` Retry after ${seconds} seconds.`;
  }

  const error = new Error(text) as HttpError;
  error.status = response.status;
  error.errorDetails = {
    ...baseErrorDetails(roomId),
    http_status: response.status,
    code,
    message,
    retry_after: retryAfter,
    api_track: apiTrack,
  };
  return error;
}

/** The report text with the "[Automatic error details]" block, or unchanged without details. */
export function appendErrorDetails(text: string, details: ErrorDetails | null | undefined): string {
  if (!details) return text;
  const lines = [typeof details.http_status === "number" ? `HTTP ${details.http_status}` : "Network request failed"];
  const code = capText(details.code, CODE_CAP);
  if (code !== "") lines.push(`Code: ${code}`);
  const message = capText(details.message);
  if (message !== "") lines.push(message);
  return `${text}\n\n[Automatic error details]\n${lines.join("\n")}`;
}
