// Four words typed as a whole message act on the conversation on this screen instead of
// going to the model: reset, strike, system and dnr. None of them sends anything.

export type ChatCommand =
  | { type: "reset"; args: Record<string, never>; shortCircuit: true }
  | { type: "strike"; args: { count: number }; shortCircuit: true }
  | { type: "system"; args: { content: string }; shortCircuit: true }
  | { type: "dnr"; args: { content: string }; shortCircuit: true };

export interface ChatCommandResult {
  handled: boolean;
  feedback: string | null;
}

/** A line added to the list by a command; it is shown, never sent. */
export interface LocalChatMessage {
  role: "system" | "user";
  content: string;
  createdAt: string;
  jobId: string;
}

export interface ChatCommandContext<T> {
  messages: readonly T[];
  setMessages: (update: (previous: T[]) => (T | LocalChatMessage)[]) => void;
  onReset?: () => void;
}

export const RESET_FEEDBACK = "(chat log reset)";
export const STRIKE_ONE_FEEDBACK = "(last message removed)";
export const strikeFeedback = (count: number): string =>
  count === 1 ? STRIKE_ONE_FEEDBACK : `(${count} messages removed)`;
export const SYSTEM_FEEDBACK = "(acknowledged)";
export const DNR_FEEDBACK = "(noted, no response)";

/** Leading digits after an optional sign; a count that is not above 0 means one message. */
function strikeCount(piece: string): number {
  const count = Number.parseInt(piece, 10);
  return Number.isNaN(count) || count <= 0 ? 1 : count;
}

/** The text after the first colon when there is one, else after the command word and its blank. */
function contentAfter(text: string, wordLength: number): string {
  const colon = text.indexOf(":");
  return (colon === -1 ? text.slice(wordLength + 1) : text.slice(colon + 1)).trim();
}

export function parseChatCommand(message: unknown): ChatCommand | null {
  if (typeof message !== "string" || message === "") return null;
  const text = message.trim();
  const lower = text.toLowerCase();
  if (lower === "reset") return { type: "reset", args: {}, shortCircuit: true };
  if (lower === "strike" || lower.startsWith("strike:") || lower.startsWith("strike ")) {
    const piece = lower.includes(":") ? text.split(":")[1] : text.slice("strike ".length);
    return { type: "strike", args: { count: strikeCount(piece.trim()) }, shortCircuit: true };
  }
  if (lower.startsWith("system:") || lower.startsWith("system ")) {
    return { type: "system", args: { content: contentAfter(text, "system".length) }, shortCircuit: true };
  }
  if (lower.startsWith("dnr:") || lower.startsWith("dnr ")) {
    return { type: "dnr", args: { content: contentAfter(text, "dnr".length) }, shortCircuit: true };
  }
  return null;
}

function localMessage(role: LocalChatMessage["role"], content: string, prefix: string): LocalChatMessage {
  const now = new Date();
  return { role, content, createdAt: now.toISOString(), jobId: prefix + now.getTime() };
}

export function applyChatCommand<T>(command: ChatCommand | null, context: ChatCommandContext<T>): ChatCommandResult {
  switch (command?.type) {
    case "reset":
      context.onReset?.();
      return { handled: true, feedback: RESET_FEEDBACK };
    case "strike": {
      const removed = Math.min(command.args.count, context.messages.length);
      if (removed > 0) context.setMessages((previous) => previous.slice(0, Math.max(0, previous.length - removed)));
      return { handled: true, feedback: strikeFeedback(removed) };
    }
    case "system": {
      const line = localMessage("system", command.args.content, "sys-");
      context.setMessages((previous) => [...previous, line]);
      return { handled: true, feedback: SYSTEM_FEEDBACK };
    }
    case "dnr": {
      const line = localMessage("user", command.args.content, "dnr-");
      context.setMessages((previous) => [...previous, line]);
      return { handled: true, feedback: DNR_FEEDBACK };
    }
    default:
      return { handled: false, feedback: null };
  }
}
