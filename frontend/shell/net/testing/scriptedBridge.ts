// A fetch bridge driven by a script of answers, for tests of the transport and of curl: each
// URL answers a status, headers and body chunks (optionally slowly), and the bridge records
// every call and what happened to each body stream. Only tests import this module.
import type { BridgeFetch, BridgeInit } from "../httpRequest";

export interface ScriptedAnswer {
  status?: number;
  statusText?: string;
  headers?: Record<string, string>;
  /** Body pieces, sent one per read. */
  chunks?: Array<string | Uint8Array>;
  /** Wait this long before answering the head. */
  delayMs?: number;
  /** Never send the end of the body (the read waits until the request is aborted). */
  hangBody?: boolean;
}

export interface BodyRecord {
  url: string;
  /** How many chunks the reader took. */
  pulled: number;
  cancelled: boolean;
}

export interface ScriptedBridge {
  fetch: BridgeFetch;
  calls: Array<{ url: string; init: BridgeInit }>;
  bodies: BodyRecord[];
  load: () => Promise<BridgeFetch>;
}

const encoder = new TextEncoder();

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

export function scriptedBridge(
  script: (url: string, init: BridgeInit) => ScriptedAnswer | Error | undefined,
): ScriptedBridge {
  const calls: ScriptedBridge["calls"] = [];
  const bodies: BodyRecord[] = [];
  const fetch: BridgeFetch = async (url, init) => {
    calls.push({ url, init });
    const answer = script(url, init) ?? { status: 404, statusText: "Not Found", chunks: ["not found"] };
    if (answer instanceof Error) throw answer;
    const { signal } = init;
    if (answer.delayMs) {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(resolve, answer.delayMs);
        signal.addEventListener("abort", () => {
          clearTimeout(timer);
          reject(abortError(signal));
        });
      });
    }
    if (signal.aborted) throw abortError(signal);
    const record: BodyRecord = { url, pulled: 0, cancelled: false };
    bodies.push(record);
    const chunks = (answer.chunks ?? []).map((c) => (typeof c === "string" ? encoder.encode(c) : c));
    const body = new ReadableStream<Uint8Array>(
      {
        pull(controller) {
          if (record.pulled < chunks.length) {
            controller.enqueue(chunks[record.pulled++]);
            return;
          }
          if (!answer.hangBody) {
            controller.close();
            return;
          }
          return new Promise<void>((_, reject) => {
            const fail = () => {
              controller.error(abortError(signal));
              reject(abortError(signal));
            };
            if (signal.aborted) fail();
            else signal.addEventListener("abort", fail);
          });
        },
        cancel() {
          record.cancelled = true;
        },
      },
      { highWaterMark: 0 },
    );
    return new Response(body, {
      status: answer.status ?? 200,
      statusText: answer.statusText ?? "OK",
      headers: answer.headers ?? { "content-type": "text/plain" },
    });
  };
  return { fetch, calls, bodies, load: async () => fetch };
}

/** A chain of redirects a → /r1 → … → /rN → /end on one origin. */
export function redirectChain(origin: string, length: number, status = 302) {
  return (url: string): ScriptedAnswer | undefined => {
    const path = new URL(url).pathname;
    const at = path === "/start" ? 0 : path.startsWith("/r") ? Number(path.slice(2)) : -1;
    if (path === "/end") return { chunks: ["arrived"] };
    if (at < 0) return undefined;
    const next = at + 1 > length - 1 ? "/end" : `/r${at + 1}`;
    return { status, statusText: "Found", headers: { location: `${origin}${next}` }, chunks: ["moved"] };
  };
}
