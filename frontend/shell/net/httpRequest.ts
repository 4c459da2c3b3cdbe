// The HTTP transport behind `curl`: text-only GET or HEAD exchanges through the host's fetch
// bridge. The bridge follows no redirects, so every hop comes back here and is checked
// (scheme, credentials, downgrade) before the next one is sent; one deadline covers them all.
import type { HttpRequest, HttpRequestArgs, HttpTextResponse } from "../types";

export const BODY_LIMIT = 1_048_576;
export const MAX_REDIRECTS = 5;
export const DEFAULT_TIMEOUT_MS = 15_000;

export const HTTP_ERRORS = {
  badUrl: "only HTTP(S) URLs without embedded credentials are supported",
  timedOut: "request timed out",
  tooManyRedirects: `too many redirects (maximum ${MAX_REDIRECTS})`,
  downgrade: "HTTPS to HTTP redirect refused",
  tooLarge: "response exceeds 1 MiB text limit",
} as const;

const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

/** What one hop hands the bridge, besides the URL. */
export interface BridgeInit {
  method: string;
  headers: [string, string][];
  credentials: "omit";
  signal: AbortSignal;
  /** The bridge's own options: it must not follow redirects, and must give up connecting in time. */
  maxRedirections: 0;
  connectTimeout: number;
}

export type BridgeFetch = (url: string, init: BridgeInit) => Promise<Response>;

/** Parses an absolute URL and refuses anything but plain http(s) without user or password. */
export function checkUrl(text: string, base?: string): URL {
  // The URL parser's own message is the answer for text that is no URL at all.
  const url = new URL(text, base);
  if ((url.protocol !== "http:" && url.protocol !== "https:") || url.username !== "" || url.password !== "") {
    throw new Error(HTTP_ERRORS.badUrl);
  }
  return url;
}

/** Reads the body within the size limit, decoding as it goes; always lets go of the stream. */
async function readBody(body: ReadableStream<Uint8Array>): Promise<{ text: string; lossy: boolean }> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  // A second, strict decoder only answers whether the bytes were UTF-8 at all: the text shown
  // may be lossy, a saved file must not be.
  let strict: TextDecoder | null = new TextDecoder("utf-8", { fatal: true });
  const parts: string[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > BODY_LIMIT) throw new Error(HTTP_ERRORS.tooLarge);
      parts.push(decoder.decode(value, { stream: true }));
      if (strict) {
        try {
          strict.decode(value, { stream: true });
        } catch {
          strict = null;
        }
      }
    }
    parts.push(decoder.decode());
    if (strict) {
      try {
        strict.decode();
      } catch {
        strict = null;
      }
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  return { text: parts.join(""), lossy: strict === null };
}

async function oneHop(
  fetchHop: BridgeFetch,
  url: string,
  method: string,
  headers: Record<string, string>,
  timeLeft: number,
  outer: AbortSignal | undefined,
): Promise<HttpTextResponse> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(HTTP_ERRORS.timedOut)), timeLeft);
  // The caller (the shell line running out of time) may cancel too; its reason is the answer.
  const onOuterAbort = () => controller.abort(outer?.reason ?? new Error(HTTP_ERRORS.timedOut));
  if (outer?.aborted) onOuterAbort();
  else outer?.addEventListener("abort", onOuterAbort);
  try {
    const response = await fetchHop(url, {
      method,
      headers: Object.entries(headers),
      credentials: "omit",
      signal: controller.signal,
      maxRedirections: 0,
      connectTimeout: Math.max(1, Math.ceil(timeLeft)),
    });
    const received: Record<string, string> = {};
    response.headers.forEach((value, name) => {
      Object.defineProperty(received, name.toLowerCase(), {
        value,
        enumerable: true,
        writable: true,
        configurable: true,
      });
    });
    let body = "";
    let lossy = false;
    if (method === "HEAD") {
      response.body?.cancel().catch(() => {});
    } else if (response.body) {
      ({ text: body, lossy } = await readBody(response.body));
    }
    const answer: HttpTextResponse = {
      status: response.status,
      statusText: response.statusText,
      headers: received,
      body,
    };
    if (lossy) answer.lossy = true;
    return answer;
  } catch (error) {
    // Whatever the bridge or the stream says after our own abort, the cause is the abort.
    if (controller.signal.aborted && controller.signal.reason instanceof Error) throw controller.signal.reason;
    throw error;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", onOuterAbort);
  }
}

/** Builds the transport over a bridge that is loaded when the first request needs it. */
export function makeHttpRequest(loadBridge: () => Promise<BridgeFetch>): HttpRequest {
  return async function httpRequest({
    url,
    method = "GET",
    headers = {},
    timeoutMs = DEFAULT_TIMEOUT_MS,
    followRedirects = false,
    signal,
  }: HttpRequestArgs): Promise<HttpTextResponse> {
    let current = checkUrl(url);
    let sent: Record<string, string> = { ...headers };
    const deadline = Date.now() + timeoutMs;
    const fetchHop = await loadBridge();
    for (let hop = 0; ; hop++) {
      const timeLeft = deadline - Date.now();
      if (timeLeft <= 0) throw new Error(HTTP_ERRORS.timedOut);
      const response = await oneHop(fetchHop, current.href, method, sent, timeLeft, signal);
      const location = response.headers["location"];
      if (!followRedirects || !REDIRECT_STATUSES.has(response.status) || location === undefined) return response;
      if (hop >= MAX_REDIRECTS) throw new Error(HTTP_ERRORS.tooManyRedirects);
      const next = checkUrl(location, current.href);
      if (current.protocol === "https:" && next.protocol === "http:") throw new Error(HTTP_ERRORS.downgrade);
      // Headers the user meant for one site (a token, say) never travel to another.
      if (next.origin !== current.origin) sent = {};
      current = next;
    }
  };
}
