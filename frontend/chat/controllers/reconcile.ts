// How service messages enter the shown list: mapped to the page's form,
// ordered, merged with what is shown, optimistic copies dropped once the
// service confirms them, command output folded into its reply. The session
// controller takes these as a set so the message model can evolve apart.

import { isSystemOutput, type ChatMessage, type ServerMessage } from "./records";

export interface Reconciler {
  toChatMessage(message: ServerMessage, withStatus: boolean): ChatMessage;
  orderMessagesByJob(list: readonly ChatMessage[]): ChatMessage[];
  mergeMessageLists(current: readonly ChatMessage[], incoming: readonly ChatMessage[]): ChatMessage[];
  foldSystemOutputs(list: readonly ChatMessage[], keepSystem: boolean): ChatMessage[];
  /** The shown list without this client's optimistic messages that `incoming` confirms. */
  removeConfirmed(current: readonly ChatMessage[], incoming: readonly ChatMessage[], clientId: string): ChatMessage[];
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

function timeOf(message: ChatMessage): number {
  const ms = message.createdAt ? Date.parse(message.createdAt) : NaN;
  return Number.isFinite(ms) ? ms : Number.POSITIVE_INFINITY;
}

function keyOf(message: ChatMessage): string {
  return message.jobId ? `${message.jobId}:${message.role}` : `${message.role}:${message.createdAt}:${message.content}`;
}

/** A stable sort by time, each time read once. */
function sortByTime(list: readonly ChatMessage[]): ChatMessage[] {
  const timed = list.map((message, index) => ({ message, index, time: timeOf(message) }));
  timed.sort((a, b) => a.time - b.time || a.index - b.index);
  return timed.map((entry) => entry.message);
}

/** A plain reconciler: time order, one copy per job and role, nothing folded. */
export const basicReconciler: Reconciler = {
  toChatMessage(message, withStatus) {
    const out: ChatMessage = {
      role: isSystemOutput(message) ? "system" : (text(message.role) ?? "assistant"),
      content: text(message.content) ?? "",
    };
    const nickname = text(message.nickname);
    if (nickname !== undefined) out.nickname = nickname;
    const clientId = text(message.client_id);
    if (clientId !== undefined) out.client_id = clientId;
    const createdAt = text(message.created_at);
    if (createdAt !== undefined) out.createdAt = createdAt;
    const jobId = text(message.job_id) ?? (typeof message.job_id === "number" ? String(message.job_id) : undefined);
    if (jobId !== undefined) out.jobId = jobId;
    if (withStatus && text(message.status) !== undefined) out.status = message.status as string;
    return out;
  },
  orderMessagesByJob(list) {
    return sortByTime(list);
  },
  mergeMessageLists(current, incoming) {
    if (incoming.length === 0) return current as ChatMessage[];
    const byKey = new Map<string, ChatMessage>();
    for (const message of current) byKey.set(keyOf(message), message);
    const replaced = incoming.some((message) => byKey.has(keyOf(message)));
    // The usual tick brings only newer messages: they go to the end, the list stays as it was.
    if (!replaced && current.length > 0) {
      const last = timeOf(current[current.length - 1]);
      const fresh = sortByTime(incoming);
      if (timeOf(fresh[0]) >= last) return [...current, ...fresh];
    }
    for (const message of incoming) byKey.set(keyOf(message), message);
    return sortByTime([...byKey.values()]);
  },
  foldSystemOutputs(list) {
    return list as ChatMessage[];
  },
  removeConfirmed(current, incoming, clientId) {
    const confirmed = new Set(
      incoming.filter((m) => m.role === "user" && m.client_id === clientId && m.jobId).map((m) => m.jobId),
    );
    if (confirmed.size === 0) return current as ChatMessage[];
    return current.filter(
      (m) => !(m.role === "user" && m.client_id === clientId && m.jobId?.startsWith("temp-") && confirmed.has(m.jobId)),
    );
  },
};
