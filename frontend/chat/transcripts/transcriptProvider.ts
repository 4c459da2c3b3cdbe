// The read-only store behind /chat_logs: one folder per cached room, holding
// chat.txt with the room's transcript. Listings come from the cache alone;
// reading a transcript asks the service for the room's messages (newest page
// first, at most 40 pages of 50), keeps them in the cache, and falls back to
// the cache when the service cannot be reached.

import { getApiBase } from "../../foundation/settings";
import { sessionKey as currentSessionKey } from "../../foundation/identity";
import { isPlainRecord } from "../../foundation/storage";
import { messageOf } from "../../foundation/errors";
import { SESSION_CHANGED } from "../../vfs/constants";
import { messagePagePath } from "../api/service";
import { MANIFEST_LIMIT } from "../../vfs/MountTable";
import type { Mount, MountedNode, ProviderEntry, WorkspaceProvider } from "../../vfs/types";
import { MEMBER_MARK, oneLineName, takesAssistantName, transcriptText } from "../model/speakers";
import {
  byCreatedAt,
  normalizeTranscriptMessage,
  transcriptCache,
  transcriptIdentity,
  type TranscriptCache,
  type TranscriptMessage,
} from "./transcriptCache";

export const TRANSCRIPT_FILE = "chat.txt";
export const UNKNOWN_TRANSCRIPT = "Unknown transcript";
export const OFFLINE = "Offline";
export const NO_LONGER_ACCESSIBLE = "Transcript is no longer accessible";
export const REQUEST_FAILED = "Transcript request failed";
export const READ_ONLY = "Transcripts are read-only";
export const NOTE_PARTIAL = "Partial transcript; older pages could not be loaded.";
export const NOTE_LIMITED = "Partial transcript: limited to 2,000 server messages.";
export const NOTE_CACHED = "Cached transcript; may be incomplete while offline.";

const PAGE_SIZE = 50;
const MAX_PAGES = 40;
/** Root, and a folder and its file per room, must fit the mount table's manifest limit. */
export const MAX_LISTED_ROOMS = Math.floor((MANIFEST_LIMIT - 1) / 2);

export type TranscriptFetcher = (url: string) => Promise<Response>;

/** The parts of the mount table the manifest keeper needs. */
export interface TranscriptMounts {
  readonly mounts: ReadonlyMap<string, Mount>;
  readonly local: { notify(): void };
}

export interface TranscriptProviderOptions {
  fetcher?: TranscriptFetcher;
  cache?: TranscriptCache;
  /** The session this provider belongs to; default the current one. */
  session?: string;
  sessionKey?: () => string;
  apiBase?: string;
  mounts?: TranscriptMounts;
  now?: () => number;
}

/** A room id as a folder name, or null when the id cannot be one. */
export function roomFolderName(roomId: string): string | null {
  let name: string;
  try {
    name = encodeURIComponent(roomId);
  } catch {
    return null; // a lone surrogate has no encoding
  }
  return name === "" || name === "." || name === ".." ? null : name;
}

export function renderTranscript(roomId: string, note: string, messages: readonly TranscriptMessage[]): string {
  const lines = messages.map((m) => {
    const name = oneLineName(m.nickname || m.role);
    const shown = m.role === "user" && takesAssistantName(name) ? name + MEMBER_MARK : name;
    return `[${oneLineName(m.created_at || "time unavailable")}] ${shown}: ${transcriptText(m.content)}`;
  });
  return `Room: ${roomId}\nRead-only conversation transcript. ${note}\n\n${lines.join("\n\n")}\n`;
}

export function transcriptPageUrl(base: string, roomId: string, before: string | null): string {
  return base + messagePagePath(roomId, { limit: PAGE_SIZE, before });
}

class TranscriptFailure extends Error {}

export class TranscriptProvider implements WorkspaceProvider {
  readonly readOnly = true;
  readonly nativeDisk = false;
  readonly fetcher?: TranscriptFetcher;
  readonly session: string;
  private readonly cache: TranscriptCache;
  private readonly sessionKey: () => string;
  private readonly apiBase: string;
  private readonly mountTable?: TranscriptMounts;
  private readonly now: () => number;
  private unwatch: (() => void) | null = null;
  /**
   * The fetch of each room's transcript still on its way: reads at the same
   * time share it, and every later read asks the service again, so a room
   * that was withdrawn is never read from memory.
   */
  private readonly inflight = new Map<string, Promise<{ messages: TranscriptMessage[]; note: string }>>();

  constructor(options: TranscriptProviderOptions = {}) {
    this.fetcher = options.fetcher;
    this.cache = options.cache ?? transcriptCache;
    this.sessionKey = options.sessionKey ?? currentSessionKey;
    this.session = options.session ?? this.sessionKey();
    this.apiBase = options.apiBase ?? getApiBase();
    this.mountTable = options.mounts;
    this.now = options.now ?? (() => Date.now());
  }

  private stillCurrent(): void {
    if (this.sessionKey() !== this.session) throw new TranscriptFailure(SESSION_CHANGED);
  }

  /** The cached rooms that can be folders, newest records first when there are too many. */
  private folders(): { room: string; name: string }[] {
    const data = this.cache.read();
    let rooms = Object.keys(data);
    if (rooms.length > MAX_LISTED_ROOMS) {
      const newest = new Set(
        [...rooms]
          .sort((a, b) => (data[a].updated < data[b].updated ? 1 : data[a].updated > data[b].updated ? -1 : 0))
          .slice(0, MAX_LISTED_ROOMS),
      );
      rooms = rooms.filter((room) => newest.has(room));
    }
    const out: { room: string; name: string }[] = [];
    const seen = new Set<string>();
    for (const room of rooms) {
      const name = roomFolderName(room);
      if (name !== null && !seen.has(name)) {
        seen.add(name);
        out.push({ room, name });
      }
    }
    return out;
  }

  async list(path: string): Promise<ProviderEntry[]> {
    this.stillCurrent();
    if (path === "") return this.folders().map(({ name }) => ({ path: name, type: "dir" }));
    return [{ path: `${path}/${TRANSCRIPT_FILE}`, type: "file", mime: "text/plain" }];
  }

  async readBytes(path: string): Promise<Uint8Array> {
    const suffix = "/" + TRANSCRIPT_FILE;
    if (!path.endsWith(suffix)) throw new Error(UNKNOWN_TRANSCRIPT);
    let roomId: string;
    try {
      roomId = decodeURIComponent(path.slice(0, -suffix.length));
    } catch {
      throw new Error(UNKNOWN_TRANSCRIPT);
    }
    this.stillCurrent();
    const cached = this.cache.read()[roomId]?.messages ?? [];
    let fetched: TranscriptMessage[] = [];
    let note = "";
    try {
      ({ messages: fetched, note } = await this.fetchShared(roomId));
    } catch (error) {
      const message = messageOf(error);
      if (message === SESSION_CHANGED || message === NO_LONGER_ACCESSIBLE || cached.length === 0) {
        throw new Error(message);
      }
      note = NOTE_CACHED;
    }
    const merged = new Map<string, TranscriptMessage>();
    for (const message of cached) merged.set(transcriptIdentity(message), message);
    for (const message of fetched) merged.set(transcriptIdentity(message), message);
    const ordered = [...merged.values()].sort(byCreatedAt);
    return new TextEncoder().encode(renderTranscript(roomId, note, ordered));
  }

  private fetchShared(roomId: string): Promise<{ messages: TranscriptMessage[]; note: string }> {
    let run = this.inflight.get(roomId);
    if (run) return run;
    run = (async () => {
      const messages: TranscriptMessage[] = [];
      const note = await this.fetchAll(roomId, messages);
      this.cache.remember(roomId, messages);
      return { messages, note };
    })();
    this.inflight.set(roomId, run);
    const forget = () => {
      if (this.inflight.get(roomId) === run) this.inflight.delete(roomId);
    };
    run.then(forget, forget);
    return run;
  }

  /** Fetches pages from the newest back; answers the note the text carries. */
  private async fetchAll(roomId: string, into: TranscriptMessage[]): Promise<string> {
    const fetcher = this.fetcher;
    if (!fetcher) throw new TranscriptFailure(OFFLINE);
    let cursor: string | null = null;
    for (let page = 1; page <= MAX_PAGES; page++) {
      this.stillCurrent();
      const response = await fetcher(transcriptPageUrl(this.apiBase, roomId, cursor));
      if (response.status === 401 || response.status === 403 || response.status === 404) {
        // Only forget the room while the cache still is this session's.
        if (this.sessionKey() === this.session) this.cache.forget(roomId);
        throw new TranscriptFailure(NO_LONGER_ACCESSIBLE);
      }
      if (!response.ok) throw new TranscriptFailure(REQUEST_FAILED);
      const body: unknown = await response.json();
      this.stillCurrent();
      const list = Array.isArray(body)
        ? body
        : isPlainRecord(body) && Array.isArray(body.messages)
          ? body.messages
          : [];
      let oldest: string | null = null;
      for (const raw of list) {
        const message = normalizeTranscriptMessage(raw);
        if (!message) continue;
        into.push(message);
        if (message.created_at !== "" && (oldest === null || message.created_at < oldest)) oldest = message.created_at;
      }
      if (list.length < PAGE_SIZE) return "";
      if (oldest === null || oldest === cursor) return NOTE_PARTIAL;
      cursor = oldest;
    }
    return NOTE_LIMITED;
  }

  async writeBytes(): Promise<void> {
    throw new Error(READ_ONLY);
  }

  async mkdir(): Promise<void> {
    throw new Error(READ_ONLY);
  }

  async remove(): Promise<void> {
    throw new Error(READ_ONLY);
  }

  /** Keeps the mount's manifest in step with the cache: at once and after every save. */
  watch(root: string): void {
    this.unwatch?.();
    const keep = () => this.refreshManifest(root);
    this.unwatch = this.cache.watch(keep);
    keep();
  }

  private refreshManifest(root: string): void {
    const table = this.mountTable;
    if (!table || this.sessionKey() !== this.session) return;
    const mount = table.mounts.get(root);
    if (!mount || mount.provider !== this) return;
    const folders = this.folders();
    const names = folders.map((f) => f.name);
    const shown = [...(mount.nodes.get(root)?.children ?? [])].sort();
    const wanted = [...names].sort();
    if (shown.length === wanted.length && shown.every((name, i) => name === wanted[i])) return;
    const nodes = new Map<string, MountedNode>([[root, { type: "dir", children: names }]]);
    for (const name of names) {
      const dir = `${root}/${name}`;
      nodes.set(dir, { type: "dir", path: name, children: [TRANSCRIPT_FILE] });
      nodes.set(`${dir}/${TRANSCRIPT_FILE}`, {
        type: "file",
        path: `${name}/${TRANSCRIPT_FILE}`,
        mime: "text/plain",
        binary: false,
      });
    }
    mount.nodes = nodes;
    table.local.notify();
  }

  dispose(): void {
    this.unwatch?.();
    this.unwatch = null;
  }
}
