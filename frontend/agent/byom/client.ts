// Chat requests to the user's own model server (Ollama or OpenAI-compatible) and the probe
// behind Test Connection. They go through apiFetch without the service's headers: this is
// not our service, and its token must never reach it. Nothing here throws; every failure
// comes back as an error text for the chat to show.
import { apiFetch } from "../../foundation/native";
import { byomHistory, type ByomHistory, type RequestMessage } from "./history";

export interface ByomConfig {
  backendType: string;
  /** The setting customApiUrl. */
  backendUrl: string;
  apiKey?: string;
  /** The setting byomModel; empty picks the backend's default model. */
  model?: string;
  /** Follow-ups only: the room's system prompt for this request. */
  systemPrompt?: string;
}

export interface ByomReply {
  content: string;
  error: string | null;
}

export interface ProbeResult {
  type: "ollama" | "openai" | null;
  models: string[];
}

export const OLLAMA_DEFAULT_MODEL = "llama3.1";
export const OPENAI_DEFAULT_MODEL = "gpt-4";
export const CONNECTION_FAILED = "Connection failed. Please try again.";
export const GEMINI_NOT_IMPLEMENTED =
  "Gemini backend is not yet implemented. Configure Ollama or OpenAI-compatible instead.";
export const LLAMACPP_NOT_IMPLEMENTED =
  "llama.cpp backend is not yet implemented. Configure Ollama or OpenAI-compatible instead.";
export const FOLLOW_UP_NOT_IMPLEMENTED = " backend is not yet implemented.";
export const UNKNOWN_BACKEND = "Unknown backend type: ";

/** A local model can take minutes for a long answer; a server that never answers must not
 * leave the room thinking forever (and its agent loop holding the room). */
export const REQUEST_TIMEOUT_MS = 300_000;
export const REQUEST_TIMED_OUT = `No answer within ${REQUEST_TIMEOUT_MS / 1000} seconds`;
/**
 * Each listing of Test Connection: a model list answers at once or not at all, and the two
 * listings together end within 15 seconds even against a server that never answers.
 */
export const PROBE_TIMEOUT_MS = 7_000;
/** An error page can be large; the chat shows its start. */
export const ERROR_BODY_LIMIT = 4096;

const TAG = "[BYOM]";

interface Flavour {
  label: "Ollama" | "OpenAI";
  path: string;
  defaultModel: string;
  body(model: string, messages: RequestMessage[]): Record<string, unknown>;
  reply(body: unknown): unknown;
}

const field = (value: unknown, key: string): unknown =>
  value !== null && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;

const FLAVOURS: Record<"ollama" | "openai", Flavour> = {
  ollama: {
    label: "Ollama",
    path: "/api/chat",
    defaultModel: OLLAMA_DEFAULT_MODEL,
    body: (model, messages) => ({ model, messages, stream: false }),
    reply: (body) => field(field(body, "message"), "content"),
  },
  openai: {
    label: "OpenAI",
    path: "/v1/chat/completions",
    defaultModel: OPENAI_DEFAULT_MODEL,
    body: (model, messages) => ({ model, messages }),
    reply: (body) => {
      const choices = field(body, "choices");
      return Array.isArray(choices) ? field(field(choices[0], "message"), "content") : undefined;
    },
  },
};

const nonBlank = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

/** The text of a failure to send or read: the error itself, its message or its error field. */
export function connectionErrorText(error: unknown): string {
  if (nonBlank(error)) return error;
  const message = field(error, "message");
  if (nonBlank(message)) return message;
  const inner = field(error, "error");
  if (nonBlank(inner)) return inner;
  return CONNECTION_FAILED;
}

/** The base URL without trailing solidi, so a path appended to it has exactly one. */
export function trimBaseUrl(url: string): string {
  let end = url.length;
  while (end > 0 && url.charCodeAt(end - 1) === 0x2f) end--;
  return url.slice(0, end);
}

function clipErrorBody(text: string): string {
  if (text.length <= ERROR_BODY_LIMIT) return text;
  let cut = ERROR_BODY_LIMIT;
  const code = text.charCodeAt(cut - 1);
  if (code >= 0xd800 && code <= 0xdbff) cut--; // keep a surrogate pair whole
  return `${text.slice(0, cut)}\u2026`;
}

class TimedOut extends Error {}

// Runs the whole exchange, body included, under one deadline. The signal asks the transport
// to stop; the race answers even if the transport ignores it.
async function withDeadline<T>(work: (signal: AbortSignal) => Promise<T>, ms = REQUEST_TIMEOUT_MS): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new TimedOut(REQUEST_TIMED_OUT));
      controller.abort();
    }, ms);
  });
  const running = work(controller.signal);
  running.catch(() => undefined); // a late failure after the deadline has nobody to tell
  try {
    return await Promise.race([running, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

type Outcome = { ok: true; reply: string } | { ok: false; error: string };

async function chat(flavour: Flavour, config: ByomConfig, messages: RequestMessage[]): Promise<Outcome> {
  const url = trimBaseUrl(config.backendUrl ?? "") + flavour.path;
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (flavour.label === "OpenAI" && config.apiKey) headers.Authorization = `Bearer ${config.apiKey}`;
  const model = config.model || flavour.defaultModel;
  const body = JSON.stringify(flavour.body(model, messages));
  try {
    return await withDeadline(async (signal) => {
      const response = await apiFetch(url, { method: "POST", headers, body, signal, ostrilonAuth: false });
      const text = await response.text();
      if (!response.ok) {
        return { ok: false, error: `${flavour.label} error ${response.status}: ${clipErrorBody(text)}` } as const;
      }
      const reply = flavour.reply(JSON.parse(text));
      return { ok: true, reply: typeof reply === "string" ? reply : "" } as const;
    });
  } catch (error) {
    const reason = error instanceof TimedOut ? REQUEST_TIMED_OUT : connectionErrorText(error);
    // Neither the URL (it may carry credentials) nor the headers (the key) go into the log.
    console.warn(`${TAG} ${flavour.label} chat request failed:`, reason);
    return { ok: false, error: `${flavour.label} connection error: ${reason}` };
  }
}

const failed = (error: string): ByomReply => ({ content: "", error });

function flavourOf(backendType: string): Flavour | undefined {
  return backendType === "ollama" || backendType === "openai" ? FLAVOURS[backendType] : undefined;
}

/** A user's message: the exchange joins the room's history only when the model answered. */
export async function sendByomMessage(
  config: ByomConfig,
  roomId: string,
  systemPrompt: string,
  text: string,
  history: ByomHistory = byomHistory,
): Promise<ByomReply> {
  history.setSystemPrompt(roomId, systemPrompt);
  const flavour = flavourOf(config.backendType);
  if (!flavour) {
    if (config.backendType === "gemini") return failed(GEMINI_NOT_IMPLEMENTED);
    if (config.backendType === "llamacpp") return failed(LLAMACPP_NOT_IMPLEMENTED);
    return failed(UNKNOWN_BACKEND + config.backendType);
  }
  const messages: RequestMessage[] = [
    ...(systemPrompt ? [{ role: "system" as const, content: systemPrompt }] : []),
    ...history.getMessages(roomId).map(({ role, content }) => ({ role, content })),
    { role: "user", content: text },
  ];
  const outcome = await chat(flavour, config, messages);
  if (!outcome.ok) return failed(outcome.error);
  history.addMessage(roomId, "user", text);
  history.addMessage(roomId, "assistant", outcome.reply);
  return { content: outcome.reply, error: null };
}

/** An agent follow-up: the command output and the queued texts join the history at once, and
 * stay there when the request fails, so the next request still carries them. */
export async function sendByomSystemMessage(
  config: ByomConfig,
  roomId: string,
  text: string,
  queued: readonly string[] = [],
  history: ByomHistory = byomHistory,
): Promise<ByomReply> {
  if (typeof config.systemPrompt === "string") history.setSystemPrompt(roomId, config.systemPrompt);
  const flavour = flavourOf(config.backendType);
  if (!flavour) {
    if (config.backendType === "gemini" || config.backendType === "llamacpp") {
      return failed(config.backendType + FOLLOW_UP_NOT_IMPLEMENTED);
    }
    return failed(UNKNOWN_BACKEND + config.backendType);
  }
  history.addMessage(roomId, "user", text);
  for (const entry of queued ?? []) history.addMessage(roomId, "user", entry);
  const messages = history.getRequestMessages(roomId).map(({ role, content }) => ({ role, content }));
  const outcome = await chat(flavour, config, messages);
  if (!outcome.ok) return failed(outcome.error);
  history.addMessage(roomId, "assistant", outcome.reply);
  return { content: outcome.reply, error: null };
}

/** Forgets the room's own-model conversation (the reset command). */
export function clearByomRoom(roomId: string, history: ByomHistory = byomHistory): void {
  history.clear(roomId);
}

async function listModels(url: string, pick: (body: unknown) => string[]): Promise<string[] | null> {
  try {
    return await withDeadline(async (signal) => {
      const response = await apiFetch(url, { method: "GET", signal, ostrilonAuth: false });
      if (!response.ok) return null;
      return pick(JSON.parse(await response.text()));
    }, PROBE_TIMEOUT_MS);
  } catch {
    return null;
  }
}

const names = (list: unknown, read: (entry: unknown) => unknown): string[] =>
  (Array.isArray(list) ? list : []).map(read).filter((name): name is string => typeof name === "string");

/** Which kind of server answers at the base URL, and its models. Never throws. */
export async function probeModelServer(baseUrl: string): Promise<ProbeResult> {
  const base = trimBaseUrl(baseUrl ?? "");
  const ollama = await listModels(`${base}/api/tags`, (body) =>
    names(field(body, "models"), (entry) => field(entry, "name") ?? field(entry, "model")),
  );
  if (ollama) return { type: "ollama", models: ollama };
  const openai = await listModels(`${base}/v1/models`, (body) =>
    names(field(body, "data"), (entry) => field(entry, "id")),
  );
  if (openai) return { type: "openai", models: openai };
  return { type: null, models: [] };
}
