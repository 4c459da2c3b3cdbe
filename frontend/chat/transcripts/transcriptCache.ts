// The messages the chat page has seen of each room, kept in local storage per
// service and per identity, so the assistant can read past conversations as
// files even when the service cannot be reached. The cache is bounded: a room
// keeps its newest 2,000 messages, and all rooms together at most 1,000,000
// characters of JSON, the least recently changed rooms emptied first.

import { getApiBase } from "../../foundation/settings";
import { CLIENT_ID_KEY, USER_KEY, transcriptCacheKey as storageKeyFor } from "../../foundation/storageKeys";
import { isPlainRecord } from "../../foundation/storage";
import type { KeyValueStorage } from "../../vfs/types";

export const MAX_ROOM_MESSAGES = 2_000;
export const MAX_CACHE_CHARS = 1_000_000;
export const CACHE_UNAVAILABLE = "Transcript cache unavailable:";

export interface TranscriptMessage {
  role: string;
  nickname?: string;
  content: string;
  created_at: string;
  job_id?: string;
}

export interface TranscriptRecord {
  messages: TranscriptMessage[];
  /** ISO time of the record's last change; compared as text. */
  updated: string;
}

export type TranscriptData = Record<string, TranscriptRecord>;

/** What the cache needs of its surroundings; tests give their own. */
export interface TranscriptCacheEnv {
  storage: () => KeyValueStorage | null;
  /** The storage key of the current service and identity, computed at every use. */
  cacheKey: () => string;
  now: () => number;
  log: Pick<Console, "warn">;
}

function storedUserId(storage: KeyValueStorage | null): unknown {
  try {
    const text = storage?.getItem(USER_KEY);
    if (!text) return null;
    const user: unknown = JSON.parse(text);
    return isPlainRecord(user) && user.id !== undefined && user.id !== null && user.id !== "" ? user.id : null;
  } catch {
    return null;
  }
}

/** "ostrilon_chat_logs:" and [service base, user id or client id or null] as JSON. */
export function transcriptCacheKey(storage: KeyValueStorage | null, base: string = getApiBase()): string {
  let identity: unknown = storedUserId(storage);
  if (identity === null) {
    try {
      identity = storage?.getItem(CLIENT_ID_KEY) || null;
    } catch {
      identity = null;
    }
  }
  return storageKeyFor(base, identity as string | number | null);
}

function pageStorage(): KeyValueStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function defaultTranscriptEnv(): TranscriptCacheEnv {
  return {
    storage: pageStorage,
    cacheKey: () => transcriptCacheKey(pageStorage()),
    now: () => Date.now(),
    log: console,
  };
}

function timeText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || value instanceof Date) {
    const date = new Date(value as number | Date);
    return Number.isNaN(date.getTime()) ? "" : date.toISOString();
  }
  return "";
}

/** A message in the cache's own form, whatever form it came in (service or view). */
export function normalizeTranscriptMessage(raw: unknown): TranscriptMessage | null {
  if (!isPlainRecord(raw)) return null;
  const message: TranscriptMessage = {
    role: typeof raw.role === "string" && raw.role !== "" ? raw.role : "message",
    content: typeof raw.content === "string" ? raw.content : "",
    created_at: timeText(raw.created_at !== undefined && raw.created_at !== null ? raw.created_at : raw.createdAt),
  };
  if (typeof raw.nickname === "string" && raw.nickname !== "") message.nickname = raw.nickname;
  const jobId = raw.job_id !== undefined && raw.job_id !== null ? raw.job_id : raw.jobId;
  if (typeof jobId === "string" && jobId !== "") message.job_id = jobId;
  else if (typeof jobId === "number") message.job_id = String(jobId);
  return message;
}

/** Two messages with one identity are one message; the later one wins. */
export function transcriptIdentity(message: TranscriptMessage): string {
  if (message.job_id) return `${message.job_id}:${message.role}`;
  return JSON.stringify([message.role, message.created_at, message.content]);
}

export function byCreatedAt(a: TranscriptMessage, b: TranscriptMessage): number {
  return a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0;
}

function sameMessages(a: readonly TranscriptMessage[], b: readonly TranscriptMessage[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (
      x !== y &&
      (x.role !== y.role ||
        x.content !== y.content ||
        x.created_at !== y.created_at ||
        x.nickname !== y.nickname ||
        x.job_id !== y.job_id)
    ) {
      return false;
    }
  }
  return true;
}

// A stored record comes back only when it has the shape the cache writes; a
// record from an older or broken write is dropped, not allowed to break the
// whole cache. Messages over the room limit are trimmed, newest kept.
function readRecord(value: unknown): TranscriptRecord | null {
  if (!isPlainRecord(value)) return null;
  const messages: TranscriptMessage[] = [];
  if (Array.isArray(value.messages)) {
    for (const raw of value.messages) {
      const message = normalizeTranscriptMessage(raw);
      if (message && message.content !== "") messages.push(message);
    }
  }
  const updated = typeof value.updated === "string" ? value.updated : "";
  return {
    messages: messages.length > MAX_ROOM_MESSAGES ? messages.slice(-MAX_ROOM_MESSAGES) : messages,
    updated,
  };
}

export class TranscriptCache {
  private readonly env: TranscriptCacheEnv;
  private readonly watchers = new Set<() => void>();
  // The last text read or written and what it parsed to: a poll tick then
  // need not parse a megabyte of JSON again. Another page instance writing
  // the same key gives another text, which is parsed afresh.
  private memo: { key: string; text: string; data: TranscriptData } | null = null;
  private readonly recordJson = new WeakMap<TranscriptRecord, string>();

  constructor(env: Partial<TranscriptCacheEnv> = {}) {
    this.env = { ...defaultTranscriptEnv(), ...env };
  }

  key(): string {
    return this.env.cacheKey();
  }

  /** The cache of the current identity; unreadable or malformed text reads as empty. */
  read(): TranscriptData {
    const key = this.env.cacheKey();
    let text: string | null = null;
    try {
      text = this.env.storage()?.getItem(key) ?? null;
    } catch {
      text = null;
    }
    if (text === null) return {};
    if (this.memo && this.memo.key === key && this.memo.text === text) return { ...this.memo.data };
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return {};
    }
    if (!isPlainRecord(parsed)) return {};
    const data: TranscriptData = {};
    let changed = false;
    for (const [room, value] of Object.entries(parsed)) {
      const record = readRecord(value);
      if (record) data[room] = record;
      const stored = isPlainRecord(value) ? value.messages : undefined;
      if (!record || !Array.isArray(stored) || stored.length !== record.messages.length) changed = true;
    }
    const bounded = this.applyBudget(data);
    // A text that needed trimming is not what the next read should trust.
    if (!changed && !bounded.trimmed) this.memo = { key, text, data: bounded.data };
    return { ...bounded.data };
  }

  private readonly messagesJson = new WeakMap<readonly TranscriptMessage[], string>();
  private readonly identities = new WeakMap<readonly TranscriptMessage[], Set<string>>();

  private identitiesOf(list: readonly TranscriptMessage[], more: readonly TranscriptMessage[] = []): Set<string> {
    let known = this.identities.get(list);
    if (!known) {
      known = new Set(list.map(transcriptIdentity));
      this.identities.set(list, known);
    }
    if (more.length === 0) return known;
    const grown = new Set(known);
    for (const message of more) grown.add(transcriptIdentity(message));
    return grown;
  }

  /**
   * The new messages, normalized, when they all come after the record's last
   * one and none is known yet (what a poll usually brings); an empty list
   * when none has content; null when a full merge is needed.
   */
  private appendOnly(before: readonly TranscriptMessage[], raw: readonly unknown[]): TranscriptMessage[] | null {
    if (before.length + raw.length > MAX_ROOM_MESSAGES) return null;
    const known = this.identitiesOf(before);
    const seen = new Set<string>();
    let last = before.length > 0 ? before[before.length - 1].created_at : "";
    const out: TranscriptMessage[] = [];
    for (const item of raw) {
      const message = normalizeTranscriptMessage(item);
      if (!message || message.content === "") continue;
      const identity = transcriptIdentity(message);
      if (known.has(identity) || seen.has(identity) || message.created_at < last) return null;
      seen.add(identity);
      last = message.created_at;
      out.push(message);
    }
    return out;
  }

  private jsonOf(record: TranscriptRecord): string {
    let json = this.recordJson.get(record);
    if (json === undefined) {
      json = JSON.stringify(record);
      this.recordJson.set(record, json);
    }
    return json;
  }

  /** Empties the least recently changed records that no longer fit the character budget. */
  private applyBudget(data: TranscriptData): { data: TranscriptData; trimmed: boolean } {
    const rooms = Object.keys(data).sort((a, b) => {
      const x = data[a].updated;
      const y = data[b].updated;
      return x < y ? 1 : x > y ? -1 : 0;
    });
    let total = 0;
    let trimmed = false;
    const out: TranscriptData = {};
    for (const room of rooms) {
      const record = data[room];
      const length = this.jsonOf(record).length;
      if (total + length > MAX_CACHE_CHARS) {
        const emptied: TranscriptRecord =
          record.messages.length === 0 ? record : { messages: [], updated: record.updated };
        if (emptied !== record) trimmed = true;
        out[room] = emptied;
      } else {
        total += length;
        out[room] = record;
      }
    }
    return { data: out, trimmed };
  }

  /** Stores the cache within its budget and tells the watchers, also when storing failed. */
  save(data: TranscriptData): void {
    const key = this.env.cacheKey();
    const { data: bounded } = this.applyBudget(data);
    // Built from the records' own texts, so an unchanged room is not turned
    // into JSON again on every save.
    const parts: string[] = [];
    for (const room of Object.keys(bounded)) parts.push(JSON.stringify(room) + ":" + this.jsonOf(bounded[room]));
    const text = "{" + parts.join(",") + "}";
    try {
      const storage = this.env.storage();
      if (!storage) throw new Error("local storage is not available");
      storage.setItem(key, text);
      this.memo = { key, text, data: bounded };
    } catch (error) {
      this.memo = null;
      this.env.log.warn(CACHE_UNAVAILABLE, error instanceof Error ? error.message : String(error));
    }
    for (const watcher of [...this.watchers]) {
      try {
        watcher();
      } catch (error) {
        this.env.log.warn("[Transcripts] watcher failed:", error);
      }
    }
  }

  /** Merges messages into the room's record; saves only when the record changed. */
  remember(roomId: string, messages: readonly unknown[] | null | undefined): void {
    if (!roomId || !Array.isArray(messages) || messages.length === 0) return;
    const data = this.read();
    const before = data[roomId]?.messages ?? [];
    const appended = this.appendOnly(before, messages);
    if (appended) {
      if (appended.length === 0) return;
      const merged = [...before, ...appended];
      const record = { messages: merged, updated: new Date(this.env.now()).toISOString() };
      // The record's text grows by the new messages' text; the rest is not turned into JSON again.
      const old = this.messagesJson.get(before) ?? JSON.stringify(before);
      const added = appended.map((m) => JSON.stringify(m)).join(",");
      const messagesJson = before.length === 0 ? `[${added}]` : `${old.slice(0, -1)},${added}]`;
      this.messagesJson.set(merged, messagesJson);
      this.recordJson.set(record, `{"messages":${messagesJson},"updated":${JSON.stringify(record.updated)}}`);
      this.identities.set(merged, this.identitiesOf(before, appended));
      data[roomId] = record;
      this.save(data);
      return;
    }
    const byIdentity = new Map<string, TranscriptMessage>();
    for (const message of before) byIdentity.set(transcriptIdentity(message), message);
    for (const raw of messages) {
      const message = normalizeTranscriptMessage(raw);
      if (message && message.content !== "") byIdentity.set(transcriptIdentity(message), message);
    }
    let merged = [...byIdentity.values()].sort(byCreatedAt);
    if (merged.length > MAX_ROOM_MESSAGES) merged = merged.slice(-MAX_ROOM_MESSAGES);
    if (sameMessages(before, merged)) return;
    data[roomId] = { messages: merged, updated: new Date(this.env.now()).toISOString() };
    this.save(data);
  }

  forget(roomId: string): void {
    const data = this.read();
    if (!(roomId in data)) return;
    delete data[roomId];
    this.save(data);
  }

  /**
   * Gives every known room without a record an empty one, so it shows up
   * under /chat_logs before anything of it was loaded. Times that come as
   * milliseconds are turned into ISO text, so records compare as text.
   */
  seed(rooms: readonly { id?: unknown; updatedAt?: unknown; createdAt?: unknown }[]): void {
    const data = this.read();
    let added = false;
    for (const room of rooms) {
      if (typeof room?.id !== "string" || room.id === "" || room.id in data) continue;
      const when = room.updatedAt ?? room.createdAt;
      data[room.id] = { messages: [], updated: seedTime(when) };
      added = true;
    }
    if (added) this.save(data);
  }

  /** Registers a function called after every save; answers its removal. */
  watch(watcher: () => void): () => void {
    this.watchers.add(watcher);
    return () => {
      this.watchers.delete(watcher);
    };
  }
}

function seedTime(value: unknown): string {
  if (typeof value === "number") return timeText(value);
  if (typeof value === "string") {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? value : date.toISOString();
  }
  return "";
}

/** The page's one cache. */
export const transcriptCache = new TranscriptCache();

export function rememberTranscript(roomId: string, messages: readonly unknown[] | null | undefined): void {
  transcriptCache.remember(roomId, messages);
}

export function forgetTranscript(roomId: string): void {
  transcriptCache.forget(roomId);
}
