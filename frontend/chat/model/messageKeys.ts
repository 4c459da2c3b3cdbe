// Keys for the chat list that stay with a message for its life on screen. The list's natural
// key (job id and role) changes when the service confirms an optimistic message under its own
// job id; the bubble would then be rebuilt and the list would jump. The confirmed copy takes
// over the key of the optimistic message it replaces.
import type { ChatMessage } from "./chatMessage";
import { isOptimistic, stripPromptPrefix } from "./reconcile";

export function naturalKey(message: ChatMessage, index: number): string {
  return message.jobId ? message.jobId + "-" + message.role : "index-" + index;
}

export interface KeyedList {
  messages: readonly ChatMessage[];
  keys: readonly string[];
}

export function stableKeys(previous: KeyedList | null, messages: readonly ChatMessage[], clientId: string): string[] {
  const natural = messages.map(naturalKey);
  if (!previous) return natural;
  const inherited = new Map<string, string>();
  previous.messages.forEach((message, i) => inherited.set(naturalKey(message, i), previous.keys[i]));
  const present = new Set(natural);
  // Optimistic messages gone in this update, by what the user typed.
  const gone = new Map<string, string[]>();
  previous.messages.forEach((message, i) => {
    if (!isOptimistic(message, clientId) || present.has(naturalKey(message, i))) return;
    const typed = message.content.trim();
    gone.set(typed, [...(gone.get(typed) ?? []), previous.keys[i]]);
  });
  const used = new Set<string>();
  return messages.map((message, i) => {
    const key = natural[i];
    if (inherited.has(key) && !key.startsWith("index-")) return take(inherited.get(key) as string, key + "#" + i);
    if (message.role === "user" && message.client_id === clientId && !inherited.has(key)) {
      const waiting = gone.get(stripPromptPrefix(message.content, message.nickname));
      const earlier = waiting?.shift();
      if (earlier) return take(earlier, key + "#" + i);
    }
    return take(key, key + "#" + i);
  });

  // Two messages may share a natural key (local lines made in the same millisecond), and so
  // the key they inherit; a key given twice would leave a removed line's bubble on screen.
  function take(key: string, fallback: string): string {
    let chosen = used.has(key) ? fallback : key;
    for (let n = 2; used.has(chosen); n++) chosen = `${fallback}~${n}`;
    used.add(chosen);
    return chosen;
  }
}
