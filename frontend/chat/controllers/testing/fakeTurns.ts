// For unit tests of the turn controller only: a session that holds the shown
// messages, pending jobs and tier choices the way the session controller
// does, and a job service in memory whose job statuses follow a script, with
// a log of every request and failures injected per route.

import { vi } from "vitest";
import type { ChatMessage } from "../../model/chatMessage";
import type { PendingJob } from "../../api/jobs";
import type { ServerMessage } from "../../api/messages";
import type { TierId } from "../../model/tiers";
import type { Answer, ChatSessionState } from "../chatSession";
import { createChatService } from "../../api/service";
import { ChatTurnsController, type ChatTurnsEnv, type TurnSession, type TurnSettings } from "../chatTurns";

export class FakeTurnSession implements TurnSession {
  state: ChatSessionState;
  key = "key-1";
  readonly deletedRooms = new Set<string>();
  readonly deleted = { isRoomDeleted: (roomId: string) => this.deletedRooms.has(roomId) };
  readonly seen: ServerMessage[] = [];
  readonly denied: { roomId: string; answer: Answer }[] = [];
  balanceFetches = 0;
  createdRooms = 0;

  constructor(roomId: string | null) {
    this.state = {
      user: null,
      banInfo: null,
      restriction: null,
      loading: false,
      sessionReset: null,
      clientId: "client-me",
      nickname: "ann",
      rooms: [],
      currentRoom: roomId,
      messages: [],
      hasMoreHistory: false,
      members: [],
      // The rooms of these tests are this client's own, read from the service.
      membersKnown: true,
      isOwner: true,
      visibility: "private",
      pendingJobs: {},
      tierChoices: {},
      tokenBalance: null,
      grantedNotice: null,
      roomError: "",
      roomNotice: "",
    };
  }

  private patch(patch: Partial<ChatSessionState>): void {
    this.state = { ...this.state, ...patch };
  }

  isCurrentSession(): boolean {
    return true;
  }
  updateMessages(roomId: string, update: (messages: ChatMessage[]) => ChatMessage[]): void {
    if (this.state.currentRoom !== roomId) return;
    this.patch({ messages: update(this.state.messages) });
  }
  markSeen(list: readonly ServerMessage[]): void {
    this.seen.push(...list);
  }
  setPendingJob(roomId: string, job: PendingJob): void {
    this.patch({ pendingJobs: { ...this.state.pendingJobs, [roomId]: job } });
  }
  clearPendingJob(roomId: string, jobId: string): void {
    if (this.state.pendingJobs[roomId]?.jobId !== jobId) return;
    const pendingJobs = { ...this.state.pendingJobs };
    delete pendingJobs[roomId];
    this.patch({ pendingJobs });
  }
  setTierChoice(roomId: string, tier: TierId): void {
    this.patch({ tierChoices: { ...this.state.tierChoices, [roomId]: tier } });
  }
  touchRoom(): void {}
  restoredYet = true;
  private restoreDone: () => void = () => {};
  private readonly restore = new Promise<void>((resolve) => (this.restoreDone = resolve));
  isRestored(): boolean {
    return this.restoredYet;
  }
  whenRestored(): Promise<void> {
    return this.restoredYet ? Promise.resolve() : this.restore;
  }
  /** The start-up restore ends (tests that start before it has). */
  finishRestore(): void {
    this.restoredYet = true;
    this.restoreDone();
  }
  async createRoom(): Promise<string | null> {
    // The service answers later: the room is current only once it has.
    await Promise.resolve();
    const id = `made${++this.createdRooms}`;
    this.patch({ currentRoom: id, messages: [] });
    return id;
  }
  handleAccessDenied(roomId: string, answer: Answer): boolean {
    this.denied.push({ roomId, answer });
    return !!(answer.body as { banned?: unknown } | null)?.banned;
  }
  async fetchTokenBalance(): Promise<void> {
    this.balanceFetches++;
  }
}

export interface Logged {
  method: string;
  path: string;
  query: URLSearchParams;
  body: Record<string, unknown> | undefined;
}

export type JobScript = Record<string, unknown>[];

export interface Injected {
  status?: number;
  body?: unknown;
  drop?: boolean;
  /** Never answers. */
  hang?: boolean;
  once?: boolean;
}

type Route = "submit" | "job" | "messages";

/** The job service: each submitted job follows its script, one entry per poll, the last repeated. */
export class FakeJobService {
  readonly log: Logged[] = [];
  readonly scripts = new Map<string, { steps: JobScript; at: number }>();
  readonly messages = new Map<string, ServerMessage[]>();
  private readonly injected = new Map<Route, Injected[]>();
  private count = 0;
  /** The script of the next submitted job, from its request. */
  scriptFor: (body: Record<string, unknown>, jobId: string) => JobScript = () => [
    { status: "processing" },
    { status: "completed", result: "Echo" },
  ];

  inject(route: Route, failure: Injected): void {
    const list = this.injected.get(route) ?? [];
    list.push(failure);
    this.injected.set(route, list);
  }

  requests(route: Route): Logged[] {
    return this.log.filter((entry) => this.routeOf(entry.method, entry.path) === route);
  }

  submissions(): Record<string, unknown>[] {
    return this.requests("submit").map((r) => r.body as Record<string, unknown>);
  }

  private routeOf(method: string, path: string): Route | null {
    if (path === "/api/jobs" && method === "POST") return "submit";
    if (/^\/api\/jobs\/[^/]+$/.test(path)) return "job";
    if (/^\/api\/chat-rooms\/[^/]+\/messages$/.test(path)) return "messages";
    return null;
  }

  fetch = async (input: string, init: RequestInit = {}): Promise<Response> => {
    const url = new URL(input, "http://service.test");
    const method = (init.method ?? "GET").toUpperCase();
    const body = typeof init.body === "string" ? (JSON.parse(init.body) as Record<string, unknown>) : undefined;
    this.log.push({ method, path: url.pathname, query: url.searchParams, body });
    const route = this.routeOf(method, url.pathname);
    const queue = route ? this.injected.get(route) : undefined;
    const failure = queue?.[0];
    if (failure?.once) queue?.shift();
    if (failure?.hang) await new Promise(() => {});
    if (failure?.drop) throw new TypeError("Load failed");
    if (failure && (failure.status !== undefined || failure.body !== undefined)) {
      const text = typeof failure.body === "string" ? failure.body : JSON.stringify(failure.body ?? {});
      return new Response(text, { status: failure.status ?? 200 });
    }
    if (route === "submit") {
      const id = `job${++this.count}`;
      this.scripts.set(id, { steps: this.scriptFor(body ?? {}, id), at: 0 });
      return Response.json({ id, created_at: new Date().toISOString() });
    }
    if (route === "job") {
      const id = decodeURIComponent(url.pathname.split("/")[3]);
      const script = this.scripts.get(id);
      if (!script) return Response.json({ error: "no job" }, { status: 404 });
      const step = script.steps[Math.min(script.at, script.steps.length - 1)];
      script.at++;
      return Response.json({ id, ...step });
    }
    if (route === "messages") {
      const room = decodeURIComponent(url.pathname.split("/")[3]);
      return Response.json({ messages: this.messages.get(room) ?? [] });
    }
    return Response.json({ error: "no route" }, { status: 404 });
  };
}

let roomCount = 0;

export interface TurnsHarness {
  turns: ChatTurnsController;
  session: FakeTurnSession;
  service: FakeJobService;
  room: string;
  settings: TurnSettings;
  tools: { on: boolean };
  shell: ReturnType<typeof vi.fn>;
  byom: {
    sendByomMessage: ReturnType<typeof vi.fn>;
    sendByomSystemMessage: ReturnType<typeof vi.fn>;
    clearByomRoom: ReturnType<typeof vi.fn>;
  };
  remembered: { roomId: string; messages: readonly ServerMessage[] }[];
  log: { log: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };
}

/** A controller over a fresh room of its own (so loops of other tests never meet it). */
export function makeTurns(
  options: {
    settings?: TurnSettings;
    tools?: boolean;
    env?: Partial<ChatTurnsEnv>;
    /** The page starts before its room restore has settled, with no room open yet. */
    restoring?: boolean;
  } = {},
): TurnsHarness {
  const room = `room${++roomCount}`;
  const session = new FakeTurnSession(options.restoring ? null : room);
  if (options.restoring) session.restoredYet = false;
  const service = new FakeJobService();
  const settings: TurnSettings = { backendType: "ostrilon", agentMaxDepth: 5, ...options.settings };
  const tools = { on: options.tools ?? false };
  const shell = vi.fn(async (line: string) => ({ stdout: `ran ${line}\n`, stderr: "", exitCode: 0 }));
  const byom = {
    sendByomMessage: vi.fn(async () => ({ content: "", error: null as string | null })),
    sendByomSystemMessage: vi.fn(async () => ({ content: "", error: null as string | null })),
    clearByomRoom: vi.fn(),
  };
  const remembered: TurnsHarness["remembered"] = [];
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const clock = {
    now: () => Date.now(),
    setTimeout: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
    clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const turns = new ChatTurnsController({
    session,
    service: createChatService({
      apiFetch: service.fetch,
      plainFetch: service.fetch,
      apiBase: "",
      token: () => null,
      clock,
    }),
    clock,
    sessionKey: () => session.key,
    settings: () => settings,
    agentTools: () => tools.on,
    systemPrompt: () => "PROMPT",
    wrappedSystemPrompt: () => "[System: PROMPT]\n\n",
    runShellCommand: shell,
    byom,
    transcripts: { remember: (roomId, messages) => void remembered.push({ roomId, messages }) },
    log,
    random: () => 0.5,
    ...options.env,
  });
  return { turns, session, service, room, settings, tools, shell, byom, remembered, log };
}

/** Lets every settled promise and due zero-delay timer run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}

/** Moves the fake clock on, letting everything that falls due run. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}
