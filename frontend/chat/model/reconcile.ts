// Keeping the chat view's list consistent as it is fed from every side: the
// user's optimistic messages, the room poll, history loads and job ends.
import { execCommands } from "../../agent/grammar/execGrammar";
import type { ServerMessage } from "../api/messages";
import { isTempJobId, type ChatMessage } from "./chatMessage";
import { mergeMessageLists, sameMessages } from "./order";
import { hasSystemMarker, isCommandOutput, SYSTEM_PREFIX } from "./systemOutput";

export interface ToChatMessageOptions {
  /** History loads and the room poll keep the service's status; a job end's refresh does not. */
  keepStatus?: boolean;
}

/**
 * The view's form of a service message. Only the service's role "system" is
 * taken at its word here; a message that merely carries the "SYSTEM" marker
 * keeps its role until `foldSystemOutputs` has seen whose job it follows.
 */
export function toChatMessage(message: ServerMessage, options: ToChatMessageOptions = {}): ChatMessage {
  const chat: ChatMessage = {
    role: message.role === "system" ? "system" : (message.role ?? ""),
    content: message.content ?? "",
  };
  if (message.nickname !== undefined) chat.nickname = message.nickname;
  if (message.client_id !== undefined) chat.client_id = message.client_id;
  if (message.created_at !== undefined) chat.createdAt = message.created_at;
  if (message.job_id !== undefined) chat.jobId = message.job_id;
  if (options.keepStatus && message.status !== undefined) chat.status = message.status;
  return chat;
}

/** The key under which a reply is started once: "{job}:assistant", or role, time and text. */
export function messageKey(message: ChatMessage | ServerMessage): string {
  const m = message as ChatMessage & ServerMessage;
  const jobId = m.jobId || m.job_id;
  if (jobId) return `${jobId}:assistant`;
  return `${m.role}:${m.createdAt ?? m.created_at}:${m.content}`;
}

/** The room poll's key of a service message it has already taken in. */
export function seenKey(message: ServerMessage): string {
  return `${message.job_id}-${message.role}-${message.created_at}`;
}

/** The text with a leading wrapped system prompt ("[System: …]") cut off. */
function withoutWrappedPrompt(text: string): string {
  if (!text.startsWith("[System:")) return text;
  for (const end of ["]\n\n", "]\n", "]"]) {
    const at = text.indexOf(end);
    if (at >= 0) return text.slice(at + end.length);
  }
  return text;
}

/**
 * The text without the sender's "name:" prefix and the blanks after it (never
 * a line break). The sender's own nickname is cut whatever it holds, so
 * "ann.lee: hi" and "Ann Lee: hi" lose it as "ann: hi" does; a text that
 * does not begin with it loses a leading word and colon.
 */
export function withoutNamePrefix(text: string, nickname?: string | null): string {
  if (nickname && text.startsWith(nickname + ":")) return text.slice(nickname.length + 1).replace(/^[ \t]+/, "");
  return text.replace(/^\w+:[ \t]*/, "");
}

/** The comparable text of a user prompt: no wrapped system prompt, no sender's nickname. */
export function stripPromptPrefix(text: unknown, nickname?: string | null): string {
  if (typeof text !== "string" || text === "") return "";
  return withoutNamePrefix(withoutWrappedPrompt(text), nickname).trim();
}

export function isOptimistic(message: ChatMessage, clientId: string): boolean {
  return (
    typeof message.jobId === "string" &&
    isTempJobId(message.jobId) &&
    message.role === "user" &&
    message.client_id === clientId
  );
}

/**
 * Whether the service has confirmed this optimistic message: an incoming user
 * message of this client with its job id, or with its text once the service
 * copy's prompt and nickname are stripped. Only the service copy is
 * stripped: the optimistic one holds exactly what the user typed, and
 * stripping it too would cut "Note: hi" to "hi".
 */
export function isConfirmedOptimistic(shown: ChatMessage, incoming: readonly ChatMessage[], clientId: string): boolean {
  if (!isOptimistic(shown, clientId)) return false;
  const typed = shown.content.trim();
  return incoming.some(
    (message) =>
      message.role === "user" &&
      message.client_id === clientId &&
      (message.jobId === shown.jobId || stripPromptPrefix(message.content, message.nickname) === typed),
  );
}

/** The shown list without the optimistic messages that `incoming` confirms; the same list when none. */
export function removeConfirmedOptimistic(
  shown: readonly ChatMessage[],
  incoming: readonly ChatMessage[],
  clientId: string,
): readonly ChatMessage[] {
  // Each incoming message is stripped once, not once per shown message.
  const jobIds = new Set<string>();
  const texts = new Set<string>();
  for (const message of incoming) {
    if (message.role !== "user" || message.client_id !== clientId) continue;
    if (message.jobId) jobIds.add(message.jobId);
    texts.add(stripPromptPrefix(message.content, message.nickname));
  }
  if (jobIds.size === 0 && texts.size === 0) return shown;
  const kept = shown.filter(
    (message) =>
      !(isOptimistic(message, clientId) && (jobIds.has(message.jobId!) || texts.has(message.content.trim()))),
  );
  return kept.length === shown.length ? shown : kept;
}

/** The output text of a command-output message, and the exit code it reports. */
export function commandOutputOf(content: string): { output: string; exitCode?: number } {
  let output = withoutWrappedPrompt(content);
  if (output.startsWith(SYSTEM_PREFIX)) output = output.slice(SYSTEM_PREFIX.length).replace(/^[ \t]+/, "");
  const code = /^\[exit code: (-?\d+)\]/.exec(output);
  return code ? { output, exitCode: Number(code[1]) } : { output };
}

/** Who submitted each job: the client id of its user message, else of its reply. */
function submitters(list: readonly ChatMessage[]): Map<string, string> {
  const byJob = new Map<string, string>();
  const fromReplies = new Map<string, string>();
  for (const message of list) {
    if (!message.jobId || !message.client_id) continue;
    if (message.role === "user") {
      if (!byJob.has(message.jobId)) byJob.set(message.jobId, message.client_id);
    } else if (message.role === "assistant" && !fromReplies.has(message.jobId)) {
      fromReplies.set(message.jobId, message.client_id);
    }
  }
  for (const [jobId, clientId] of fromReplies) if (!byJob.has(jobId)) byJob.set(jobId, clientId);
  return byJob;
}

/**
 * The list to show: command output folded into the assistant reply that asked
 * for it (shown on its own only with `keepSystem`, the debug view), queue
 * notices kept, and each job's message of one role kept once (the first).
 *
 * Output counts as such when its role is "system", or when it carries the
 * "SYSTEM" marker and comes from the client that submitted the job of the
 * message it follows; anyone else's "SYSTEM: …" is an ordinary message of
 * theirs.
 *
 * Messages that do not change keep their identity; the input is not changed.
 */
export function foldSystemOutputs(list: readonly ChatMessage[], keepSystem: boolean): ChatMessage[] {
  const out: ChatMessage[] = [];
  // Job ids seen, per role: no key text is built for every message.
  const seen = new Map<string, Set<string>>();
  let bySubmitter: Map<string, string> | undefined;

  const keepOnce = (message: ChatMessage) => {
    if (message.jobId) {
      let jobs = seen.get(message.role);
      if (!jobs) seen.set(message.role, (jobs = new Set()));
      if (jobs.has(message.jobId)) return;
      jobs.add(message.jobId);
    }
    out.push(message);
  };

  for (const message of list) {
    if (message.isQueueNotice && (message.role === "system" || hasSystemMarker(message))) {
      out.push(message);
      continue;
    }
    const last = out.length > 0 ? out[out.length - 1] : undefined;
    let submitter: string | undefined;
    if (message.role !== "system" && hasSystemMarker(message) && last?.jobId && message.client_id) {
      bySubmitter ??= submitters(list);
      submitter = bySubmitter.get(last.jobId);
    }
    const isOutput = isCommandOutput(message, submitter);
    if (!isOutput) {
      keepOnce(message);
      continue;
    }
    if (last?.role === "assistant" && execCommands(last.content).length > 0) {
      const { output, exitCode } = commandOutputOf(message.content);
      if (last.commandOutput !== output || last.commandExitCode !== exitCode) {
        const folded: ChatMessage = { ...last, commandOutput: output };
        if (exitCode !== undefined || last.commandExitCode !== undefined) folded.commandExitCode = exitCode;
        out[out.length - 1] = folded;
      }
    }
    if (keepSystem) keepOnce(message.role === "system" ? message : { ...message, role: "system" });
  }
  return out;
}

export interface PollTickOptions {
  clientId: string;
  /** Debug view: command output shown on its own as well. */
  keepSystem: boolean;
}

/**
 * One room-poll tick: the incoming messages (already mapped, already new to
 * this page) merged into the shown list. A tick that changes nothing answers
 * the very list it was given, so the view does not redraw.
 */
export function reconcilePollTick(
  shown: readonly ChatMessage[],
  incoming: readonly ChatMessage[],
  options: PollTickOptions,
): readonly ChatMessage[] {
  if (incoming.length === 0) return shown;
  const kept = removeConfirmedOptimistic(shown, incoming, options.clientId);
  const next = foldSystemOutputs(mergeMessageLists(kept, incoming), options.keepSystem);
  return sameMessages(shown, next) ? shown : next;
}
