// The chat view's canonical order: each job's messages stand together, jobs
// in time order, and newly received messages fold into the list without a
// second copy of a job's message of the same role. Both functions return a
// new list and leave their inputs alone; an unchanged message keeps its
// identity, so a view that memoises on it does not redraw it.
import type { ChatMessage } from "./chatMessage";

/** `createdAt` read as a date, in milliseconds; undefined when absent or unreadable. */
export function messageTime(message: Pick<ChatMessage, "createdAt">): number | undefined {
  if (typeof message.createdAt !== "string") return undefined;
  const time = Date.parse(message.createdAt);
  return Number.isNaN(time) ? undefined : time;
}

const ROLE_RANK: Record<string, number> = { user: 0, system: 1, assistant: 2, error: 3 };
// Own keys only: a role named "constructor" or "toString" is just an unknown role.
const rankOf = (role: unknown): number =>
  typeof role === "string" && Object.hasOwn(ROLE_RANK, role) ? ROLE_RANK[role] : 4;

const jobIdOf = (message: ChatMessage): string | undefined =>
  typeof message.jobId === "string" && message.jobId !== "" ? message.jobId : undefined;

interface Group {
  first: number;
  messages: ChatMessage[];
  time: number | undefined;
}

function groupTime(messages: ChatMessage[]): number | undefined {
  for (const message of messages) {
    if (message.role !== "assistant") continue;
    const time = messageTime(message);
    if (time !== undefined) return time;
  }
  for (const message of messages) {
    const time = messageTime(message);
    if (time !== undefined) return time;
  }
  return undefined;
}

// Groups hold a handful of messages: an insertion sort is stable and cheap.
function sortByRank(messages: ChatMessage[]): void {
  for (let i = 1; i < messages.length; i++) {
    const message = messages[i];
    const rank = rankOf(message.role);
    let j = i - 1;
    while (j >= 0 && rankOf(messages[j].role) > rank) {
      messages[j + 1] = messages[j];
      j--;
    }
    messages[j + 1] = message;
  }
}

export function orderMessagesByJob(list: readonly ChatMessage[]): ChatMessage[] {
  const groups: Group[] = [];
  const byJob = new Map<string, Group>();
  list.forEach((message, index) => {
    const jobId = jobIdOf(message);
    let group = jobId === undefined ? undefined : byJob.get(jobId);
    if (!group) {
      group = { first: index, messages: [], time: undefined };
      groups.push(group);
      if (jobId !== undefined) byJob.set(jobId, group);
    }
    group.messages.push(message);
  });

  const timed: Group[] = [];
  for (const group of groups) {
    group.time = groupTime(group.messages);
    if (group.time !== undefined) timed.push(group);
  }
  const sorted = timed.slice().sort((a, b) => a.time! - b.time! || a.first - b.first);

  const out: ChatMessage[] = [];
  let next = 0;
  for (const slot of groups) {
    const group = slot.time === undefined ? slot : sorted[next++];
    sortByRank(group.messages);
    for (const message of group.messages) out.push(message);
  }
  return out;
}

const messageKeyOf = (message: ChatMessage, jobId: string) => `${jobId}-${message.role}`;

/** The current message with every field the incoming one has; the same object when none differs. */
function overlay(current: ChatMessage, incoming: ChatMessage): ChatMessage {
  let merged: ChatMessage | undefined;
  for (const [field, value] of Object.entries(incoming)) {
    if (value === undefined) continue;
    if ((current as unknown as Record<string, unknown>)[field] === value) continue;
    merged ??= { ...current };
    (merged as unknown as Record<string, unknown>)[field] = value;
  }
  return merged ?? current;
}

export function mergeMessageLists(current: readonly ChatMessage[], incoming: readonly ChatMessage[]): ChatMessage[] {
  const index = new Map<string, ChatMessage>();
  const withoutJob: ChatMessage[] = [];
  for (const message of incoming) {
    const jobId = jobIdOf(message);
    if (jobId === undefined) withoutJob.push(message);
    else index.set(messageKeyOf(message, jobId), message);
  }

  const result: ChatMessage[] = [];
  for (const message of current) {
    const jobId = jobIdOf(message);
    const key = jobId === undefined ? undefined : messageKeyOf(message, jobId);
    const update = key === undefined ? undefined : index.get(key);
    if (update && key !== undefined) {
      result.push(overlay(message, update));
      index.delete(key);
    } else {
      result.push(message);
    }
  }
  for (const message of index.values()) result.push(message);
  for (const message of withoutJob) result.push(message);
  return orderMessagesByJob(result);
}

/** Whether two lists hold the same records in the same order. */
export function sameMessages(a: readonly ChatMessage[], b: readonly ChatMessage[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
