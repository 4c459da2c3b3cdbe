// With "?debug=true" in the page address the chat session is reachable from
// the developer console and the end-to-end tests, which until the chat page
// exists are its only driver. Nothing here reaches further than the page's
// other debug tools: the same requests, storage and file system.

import { exposeOnDebugPage } from "../../foundation/debug";
import { chatApiFetch } from "../api/http";
import { vfs } from "../../vfs/VirtualFileSystem";
import { refreshMountOf } from "../../vfs/mountSetup";
import { transcriptCache } from "../transcripts/transcriptCache";
import type { ChatSessionController, ChatSessionEnv } from "./chatSession";
import { pageTranscriptProvider, startPageSession } from "./pageSession";

const TRANSCRIPT_ROOT = "/chat_logs";

let running: { controller: ChatSessionController; stop: () => void } | null = null;
const debugFlags = { debugMode: false, balanceOverride: null as number | null };
// What the page's dialogs were asked, for tests that cannot see native dialogs.
const dialogLog: { kind: string; text: string; value?: string }[] = [];

function session(): ChatSessionController {
  if (!running) throw new Error("No chat session is running");
  return running.controller;
}

// With `timeFetches`, how long each service request took from its call to
// its whole body, so a benchmark can tell the page's own work from the wait.
const fetchTimes: { path: string; ms: number }[] = [];

function timedApiFetch(path: string, init?: RequestInit): Promise<Response> {
  const started = performance.now();
  return chatApiFetch(path, init).then(async (response) => {
    const body = await response.text();
    fetchTimes.push({ path, ms: performance.now() - started });
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  });
}

/** Starts the page's session (once); dialogs are recorded, not shown. */
function start(options: { recordDialogs?: boolean; timeFetches?: boolean } = {}): void {
  if (running) return;
  const overrides: Partial<ChatSessionEnv> = { debug: () => debugFlags };
  if (options.timeFetches) overrides.apiFetch = timedApiFetch;
  if (options.recordDialogs !== false) {
    overrides.dialogs = {
      alert: (text) => void dialogLog.push({ kind: "alert", text }),
      prompt: (text, value) => void dialogLog.push({ kind: "prompt", text, value }),
      copy: async (text) => void dialogLog.push({ kind: "copy", text }),
    };
  }
  running = startPageSession(overrides);
}

function stop(): void {
  running?.stop();
  running = null;
}

/** Mounts the transcripts under /chat_logs, as the chat page's mount set-up does. */
async function mountTranscripts(): Promise<void> {
  // The chat page mounts them itself once its session check is through: list them again then.
  if (vfs.mounts.mounts.has(TRANSCRIPT_ROOT)) {
    await refreshMountOf(vfs, TRANSCRIPT_ROOT);
    return;
  }
  const provider = pageTranscriptProvider();
  await vfs.mounts.mount(TRANSCRIPT_ROOT, provider);
  provider.watch(TRANSCRIPT_ROOT);
}

const CALLABLE = [
  "validateSession",
  "revalidateSession",
  "syncRooms",
  "login",
  "logout",
  "createRoom",
  "joinRoomById",
  "openRoom",
  "shareRoom",
  "changeNickname",
  "fetchMembers",
  "loadRoomHistory",
  "refreshRoomList",
  "removeRoom",
  "touchRoom",
  "joinSharedRoom",
  "fetchTokenBalance",
  "fetchModels",
  "handleFocus",
  "pollTick",
] as const;

export function exposeSessionDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_SESSION_DEBUG__", {
    start,
    stop,
    state: () => session().state,
    pollCursor: () => session().pollCursor,
    call: (method: (typeof CALLABLE)[number], ...args: unknown[]) => {
      if (!CALLABLE.includes(method)) throw new Error(`Not a session operation: ${method}`);
      const fn = session()[method] as (...a: unknown[]) => unknown;
      return fn.apply(session(), args);
    },
    flags: debugFlags,
    dialogs: () => [...dialogLog],
    fetchTimes: () => fetchTimes.splice(0),
    transcripts: () => transcriptCache.read(),
    mountTranscripts,
  });
}
