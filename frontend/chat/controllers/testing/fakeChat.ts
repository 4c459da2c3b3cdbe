// An in-process stand-in for the chat service and the page around the
// session controller, for unit tests only: rooms, members, messages, users
// and tokens in memory, a log of every request, failures injected per route
// (status, body, a dropped connection, an answer that never comes), and a
// memory storage whose changes can be seen by a second controller.

import { vi } from "vitest";
import { ChatSessionController, type ChatSessionEnv, type JobPort } from "../chatSession";
import { TranscriptCache } from "../../transcripts/transcriptCache";

export const BASE = "http://127.0.0.1:7";

export type Route =
  | "me"
  | "logout"
  | "claim"
  | "myRooms"
  | "room"
  | "create"
  | "join"
  | "nickname"
  | "visibility"
  | "messages"
  | "members"
  | "balance"
  | "models"
  | "deleteRoom"
  | "kick";

export interface Injected {
  status?: number;
  /** JSON body; a text is sent as it is. */
  body?: unknown;
  /** Never answers (until aborted). */
  hang?: boolean;
  /** Fails like a dropped connection. */
  drop?: boolean;
  /** Answers after this many milliseconds of the (fake) clock. */
  delayMs?: number;
  /** Only the next request of the route. */
  once?: boolean;
}

export interface Logged {
  transport: "api" | "plain";
  method: string;
  route: Route | "unknown";
  path: string;
  query: URLSearchParams;
  headers: Headers;
  body: unknown;
  credentials?: RequestCredentials;
}

interface FakeRoom {
  owner: string;
  visibility: "private" | "unlisted";
  members: Map<string, string>;
  messages: Record<string, unknown>[];
  model?: string;
}

let stamp = 0;
/** Fixed-width UTC times, one millisecond apart, never going back. */
export function serviceTime(): string {
  stamp = Math.max(stamp + 1, Date.now());
  return new Date(stamp).toISOString();
}

export class FakeChat {
  readonly log: Logged[] = [];
  readonly rooms = new Map<string, FakeRoom>();
  /** token → user */
  readonly users = new Map<string, Record<string, unknown>>();
  readonly revoked = new Set<string>();
  private readonly injected = new Map<Route, Injected>();
  private nextRoom = 1;
  balance = { balance: 100, granted: 0, daily_grant: 100, max_balance: 500, total_spent: 0 };

  inject(route: Route, failure: Injected): void {
    this.injected.set(route, failure);
  }

  clear(route?: Route): void {
    if (route) this.injected.delete(route);
    else this.injected.clear();
  }

  requests(route: Route): Logged[] {
    return this.log.filter((entry) => entry.route === route);
  }

  addRoom(id: string, owner: string, visibility: "private" | "unlisted" = "private"): FakeRoom {
    const room: FakeRoom = { owner, visibility, members: new Map([[owner, "owner-nick"]]), messages: [] };
    this.rooms.set(id, room);
    return room;
  }

  /** A message as another member (or the assistant) would leave it. */
  post(roomId: string, message: Record<string, unknown>): Record<string, unknown> {
    const full = { created_at: serviceTime(), status: "completed", ...message };
    this.rooms.get(roomId)?.messages.push(full);
    return full;
  }

  private routeOf(method: string, path: string): Route | "unknown" {
    if (path === "/auth/me") return "me";
    if (path === "/auth/logout") return "logout";
    if (path === "/api/claim-rooms") return "claim";
    if (path === "/api/my-rooms") return "myRooms";
    if (path === "/api/tokens/balance") return "balance";
    if (path === "/api/models") return "models";
    if (path === "/api/chat-rooms" && method === "POST") return "create";
    if (method === "DELETE" && /^\/api\/chat-rooms\/[^/]+\/members\/[^/]+$/.test(path)) return "kick";
    if (method === "DELETE" && /^\/api\/chat-rooms\/[^/]+$/.test(path)) return "deleteRoom";
    const m = /^\/api\/chat-rooms\/([^/]+)(?:\/(join|nickname|visibility|messages|members))?$/.exec(path);
    if (!m) return "unknown";
    return (m[2] as Route | undefined) ?? "room";
  }

  /** The fetch of one transport. */
  fetcher(transport: "api" | "plain") {
    return (input: string, init: RequestInit = {}): Promise<Response> => this.handle(transport, input, init);
  }

  private async handle(transport: "api" | "plain", input: string, init: RequestInit): Promise<Response> {
    const url = new URL(input, BASE + "/");
    const method = (init.method ?? "GET").toUpperCase();
    const headers = new Headers(init.headers);
    // The page's bridge adds these for service requests; the fake sees them the way the service would.
    if (transport === "api") {
      const token = (globalThis as { __fakeToken?: () => string | null }).__fakeToken?.();
      if (token && !headers.has("Authorization")) headers.set("Authorization", `Bearer ${token}`);
    }
    let body: unknown = undefined;
    if (typeof init.body === "string") body = JSON.parse(init.body);
    const route = this.routeOf(method, url.pathname);
    this.log.push({
      transport,
      method,
      route,
      path: url.pathname,
      query: url.searchParams,
      headers,
      body,
      credentials: init.credentials,
    });
    const signal = init.signal ?? undefined;
    const failure = route === "unknown" ? undefined : this.injected.get(route);
    if (failure?.once) this.injected.delete(route as Route);
    const aborted = () => signal?.reason ?? new DOMException("The operation was aborted.", "AbortError");
    const wait = (ms: number | null) =>
      new Promise<void>((resolve, reject) => {
        if (signal?.aborted) return reject(aborted());
        const timer = ms === null ? null : setTimeout(resolve, ms);
        signal?.addEventListener("abort", () => {
          if (timer !== null) clearTimeout(timer);
          reject(aborted());
        });
      });
    if (failure?.hang) await wait(null);
    if (failure?.delayMs) await wait(failure.delayMs);
    if (failure?.drop) throw new TypeError("Load failed");
    if (failure && (failure.status !== undefined || failure.body !== undefined)) {
      const payload = typeof failure.body === "string" ? failure.body : JSON.stringify(failure.body ?? {});
      return new Response(payload, { status: failure.status ?? 200 });
    }
    return this.answer(route, method, url, headers, body);
  }

  private caller(headers: Headers, url: URL, body: unknown): string {
    return (
      headers.get("X-Client-Id") ??
      url.searchParams.get("client_id") ??
      String((body as { client_id?: unknown })?.client_id ?? "")
    );
  }

  private userOf(headers: Headers): Record<string, unknown> | null {
    const auth = headers.get("Authorization");
    const token = auth?.startsWith("Bearer ") ? auth.slice(7) : null;
    if (!token || this.revoked.has(token)) return null;
    return this.users.get(token) ?? null;
  }

  private answer(route: Route | "unknown", method: string, url: URL, headers: Headers, body: unknown): Response {
    const json = (value: unknown, status = 200) => Response.json(value, { status });
    const roomId = decodeURIComponent(url.pathname.split("/")[3] ?? "");
    const room = this.rooms.get(roomId);
    const clientId = this.caller(headers, url, body);
    switch (route) {
      case "me": {
        const user = this.userOf(headers);
        return user ? json(user) : json({ error: "unauthorized" }, 401);
      }
      case "logout": {
        const auth = headers.get("Authorization");
        if (auth?.startsWith("Bearer ")) this.revoked.add(auth.slice(7));
        return json({ ok: true });
      }
      case "claim":
        return json({ claimed: 0 });
      case "myRooms":
        return json(
          [...this.rooms.entries()]
            .filter(
              ([, r]) =>
                r.owner === url.searchParams.get("client_id") || r.members.has(url.searchParams.get("client_id") ?? ""),
            )
            .map(([id, r]) => ({
              id,
              created_at: "2026-01-01T00:00:00.000Z",
              last_message_at: (r.messages.at(-1)?.created_at as string | undefined) ?? null,
              last_message: (r.messages.at(-1)?.content as string | undefined) ?? null,
              visibility: r.visibility,
            })),
        );
      case "room":
        return room ? json({ id: roomId }) : json({ error: "not found" }, 404);
      case "create": {
        const id = `room${String(this.nextRoom++).padStart(6, "0")}`;
        this.addRoom(id, clientId);
        return json({ id }, 201);
      }
      case "join": {
        if (!room) return json({ error: "not found" }, 404);
        if (room.owner !== clientId && room.visibility !== "unlisted" && !room.members.has(clientId)) {
          return json({ error: "private" }, 403);
        }
        room.members.set(clientId, String((body as { nickname?: unknown })?.nickname ?? "guest"));
        return json({ is_owner: room.owner === clientId });
      }
      case "nickname":
        if (!room) return json({}, 404);
        room.members.set(clientId, String((body as { nickname?: unknown })?.nickname ?? ""));
        return json({ ok: true });
      case "visibility":
        if (!room) return json({}, 404);
        room.visibility = (body as { visibility: "private" | "unlisted" }).visibility;
        return json({ ok: true });
      case "messages": {
        if (!room) return json({ error: "not found" }, 404);
        if (!room.members.has(clientId) && room.owner !== clientId) return json({ error: "no access" }, 403);
        const after = url.searchParams.get("after");
        const before = url.searchParams.get("before");
        const limit = url.searchParams.get("limit");
        let list = room.messages.filter(
          (m) => (!after || String(m.created_at) > after) && (!before || String(m.created_at) < before),
        );
        if (limit) list = list.slice(-Number(limit));
        return json({ messages: list, room: { visibility: room.visibility, model: room.model } });
      }
      case "members":
        if (!room) return json({}, 404);
        return json({
          members: [...room.members].map(([id, nickname]) => ({
            client_id: id,
            nickname,
            role: id === room.owner ? "owner" : "member",
          })),
          is_owner: room.owner === clientId,
          room: { visibility: room.visibility },
        });
      case "deleteRoom":
        if (!room) return json({ error: "not found" }, 404);
        if (room.owner !== url.searchParams.get("client_id")) return json({ error: "not owner" }, 403);
        this.rooms.delete(roomId);
        return json({ ok: true });
      case "kick": {
        if (!room) return json({ error: "not found" }, 404);
        if (room.owner !== url.searchParams.get("requester_client_id")) return json({ error: "not owner" }, 403);
        room.members.delete(decodeURIComponent(url.pathname.split("/")[5] ?? ""));
        return json({ ok: true });
      }
      case "balance":
        return json(this.balance);
      case "models":
        return json({
          tiers: { advanced: { models: ["glm-5:cloud"] }, standard: { models: [] }, economy: { models: [] } },
        });
      default:
        return json({ error: "no route" }, 404);
    }
  }
}

export class SharedStorage {
  readonly items = new Map<string, string>();
  /** Controllers that hear changes made through another handle. */
  readonly handles: MemoryStorage[] = [];
}

export class MemoryStorage {
  failWrites = false;
  onForeignChange: ((key: string) => void) | null = null;
  constructor(readonly shared: SharedStorage = new SharedStorage()) {
    shared.handles.push(this);
  }
  getItem(key: string): string | null {
    return this.shared.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("quota exceeded");
    this.shared.items.set(key, value);
    this.tell(key);
  }
  removeItem(key: string): void {
    this.shared.items.delete(key);
    this.tell(key);
  }
  private tell(key: string): void {
    for (const handle of this.shared.handles) if (handle !== this) handle.onForeignChange?.(key);
  }
}

let idCount = 0;

export interface Harness {
  controller: ChatSessionController;
  fake: FakeChat;
  storage: MemoryStorage;
  navigate: ReturnType<typeof vi.fn>;
  reload: ReturnType<typeof vi.fn>;
  alert: ReturnType<typeof vi.fn>;
  prompt: ReturnType<typeof vi.fn>;
  copy: ReturnType<typeof vi.fn>;
  resetMounts: ReturnType<typeof vi.fn>;
  jobs: { pollJob: ReturnType<typeof vi.fn>; stopRoom: ReturnType<typeof vi.fn>; stopAll: ReturnType<typeof vi.fn> };
  transcripts: TranscriptCache;
  route: { roomId: string | null; accessToken: string | null };
  hidden: { value: boolean };
  debug: { debugMode: boolean; balanceOverride: number | null };
  log: { log: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };
}

export interface HarnessOptions {
  fake?: FakeChat;
  shared?: SharedStorage;
  seed?: Record<string, string>;
  env?: Partial<ChatSessionEnv>;
}

/** A controller over the fake service, memory storage and recorded page effects (not started). */
export function makeHarness(options: HarnessOptions = {}): Harness {
  const fake = options.fake ?? new FakeChat();
  const storage = new MemoryStorage(options.shared);
  for (const [key, value] of Object.entries(options.seed ?? {})) storage.shared.items.set(key, value);
  const navigate = vi.fn();
  const reload = vi.fn();
  const alert = vi.fn();
  const prompt = vi.fn();
  const copy = vi.fn(async () => {});
  const resetMounts = vi.fn();
  const jobs = { pollJob: vi.fn(), stopRoom: vi.fn(), stopAll: vi.fn() };
  const route = { roomId: null as string | null, accessToken: null as string | null };
  const hidden = { value: false };
  const debug = { debugMode: false, balanceOverride: null as number | null };
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const transcripts = new TranscriptCache({
    storage: () => storage,
    cacheKey: () => `ostrilon_chat_logs:${JSON.stringify([BASE, storage.getItem("ostrilon_client_id")])}`,
    now: () => Date.now(),
    log,
  });
  const identity = {
    getClientId() {
      let id = storage.getItem("ostrilon_client_id");
      if (!id) {
        id = `client_test${++idCount}`;
        storage.setItem("ostrilon_client_id", id);
      }
      return id;
    },
    sessionKey() {
      let userId: unknown = null;
      try {
        userId = JSON.parse(storage.getItem("user") ?? "null")?.id ?? null;
      } catch {
        userId = null;
      }
      return JSON.stringify([BASE, storage.getItem("ostrilon_client_id"), storage.getItem("ostrilon_token"), userId]);
    },
    signOutLocally() {
      for (const key of [
        "user",
        "ostrilon_token",
        "ostrilon_chat_rooms",
        "ostrilon_chat_room_id",
        "ostrilon_oauth_pending",
      ]) {
        storage.removeItem(key);
      }
      const id = `client_test${++idCount}`;
      storage.setItem("ostrilon_client_id", id);
      return id;
    },
    getNickname: (id: string) => storage.getItem(`nick:${id}`) ?? `nick-${id}`,
    setNickname: (id: string, nickname: string) => storage.setItem(`nick:${id}`, nickname),
    token: () => storage.getItem("ostrilon_token"),
  };
  (globalThis as { __fakeToken?: () => string | null }).__fakeToken = () => storage.getItem("ostrilon_token");
  const jobPort: JobPort = jobs;
  const controller = new ChatSessionController({
    apiBase: BASE,
    apiFetch: fake.fetcher("api"),
    plainFetch: fake.fetcher("plain"),
    storage,
    clock: {
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    navigate,
    reload,
    route: () => ({ ...route }),
    isHidden: () => hidden.value,
    identity,
    resetMounts,
    transcripts,
    dialogs: { alert, prompt, copy },
    settings: () => ({ useRealUsername: true }),
    debug: () => debug,
    jobs: jobPort,
    log,
    ...options.env,
  });
  storage.onForeignChange = (key) => controller.handleStorage(key);
  return {
    controller,
    fake,
    storage,
    navigate,
    reload,
    alert,
    prompt,
    copy,
    resetMounts,
    jobs,
    transcripts,
    route,
    hidden,
    debug,
    log,
  };
}

/** Lets every settled promise and due zero-delay timer run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}
