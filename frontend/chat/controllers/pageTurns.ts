// The chat page's controllers as the real page runs them: the session, the
// turns beside it (the session's job polls go to the turns) and the page's
// view state, over the bridge's apiFetch, the page's timers and settings,
// the virtual shell and the own-model client.

import { sessionKey } from "../../foundation/identity";
import { CHAT_DRAFT_KEY } from "../../foundation/storageKeys";
import { loadSettings } from "../../foundation/settings";
import { buildSystemPrompt, wrapSystemPrompt } from "../../agent/prompt/systemPrompt";
import { runShellCommand } from "../../agent/workspaceRouter";
import { ensureDiary } from "../../agent/diary/diary";
import { clearByomRoom, sendByomMessage, sendByomSystemMessage } from "../../agent/byom/client";
import { createChatService } from "../api/service";
import { MessageQueue } from "../../agent/loop/messageQueue";
import { transcriptCache } from "../transcripts/transcriptCache";
import { ChatSessionController, type ChatSessionEnv, type JobPort } from "./chatSession";
import { ChatTurnsController, createDebugFlags, type ChatTurnsEnv } from "./chatTurns";
import { ChatViewState } from "./chatView";
import { attachPageEvents, pageSessionEnv } from "./pageSession";

const pageStorage = {
  getItem: (key: string) => window.localStorage.getItem(key),
  setItem: (key: string, value: string) => window.localStorage.setItem(key, value),
  removeItem: (key: string) => window.localStorage.removeItem(key),
};

// The draft outlives the reload that the room error's buttons make, and nothing longer.
function keepDraft(text: string): void {
  try {
    window.sessionStorage.setItem(CHAT_DRAFT_KEY, text);
  } catch {
    // Without session storage the draft is lost with the page, as before.
  }
}

/** The draft a failed room creation kept, handed over once. */
export function takeDraft(): string | null {
  try {
    const text = window.sessionStorage.getItem(CHAT_DRAFT_KEY);
    window.sessionStorage.removeItem(CHAT_DRAFT_KEY);
    return text;
  } catch {
    return null;
  }
}

export interface PageChat {
  session: ChatSessionController;
  turns: ChatTurnsController;
  view: ChatViewState;
  /** Runs the first session check and attaches the window's events. */
  start(): void;
  stop(): void;
}

export function createPageChat(
  options: { session?: Partial<ChatSessionEnv>; turns?: Partial<ChatTurnsEnv> } = {},
): PageChat {
  let turns: ChatTurnsController | null = null;
  // The session and the turns need each other; a poll asked for before the
  // turns exist waits here instead of being lost.
  const early: [string, string, { remember: boolean }][] = [];
  const port: JobPort = {
    pollJob: (jobId, roomId, how) =>
      turns ? turns.pollJob(jobId, roomId, how) : void early.push([jobId, roomId, how]),
    stopRoom: (roomId) => turns?.stopRoom(roomId),
    stopAll: () => turns?.stopAll(),
  };
  // Built in the order they need each other: the debug switches, the service client, the
  // session, the view state and the turns.
  const debugFlags = createDebugFlags();
  const sessionEnv = pageSessionEnv({
    jobs: port,
    debug: () => debugFlags.get(),
    ...options.session,
  });
  // One service client for the whole page: the session's reset aborts the turns' requests too.
  const service =
    sessionEnv.service ??
    createChatService({
      apiFetch: sessionEnv.apiFetch,
      plainFetch: sessionEnv.plainFetch,
      apiBase: sessionEnv.apiBase,
      token: () => sessionEnv.identity.token(),
      clock: sessionEnv.clock,
    });
  const session = new ChatSessionController({ ...sessionEnv, service });
  let detach: (() => void) | null = null;
  const view = new ChatViewState({ storage: pageStorage, ensureDiary, session });
  turns = new ChatTurnsController({
    session,
    service,
    clock: sessionEnv.clock,
    sessionKey,
    settings: () => loadSettings(),
    agentTools: view.agentTools,
    systemPrompt: buildSystemPrompt,
    wrappedSystemPrompt: wrapSystemPrompt,
    runShellCommand,
    byom: { sendByomMessage, sendByomSystemMessage, clearByomRoom },
    transcripts: transcriptCache,
    keepDraft,
    queue: MessageQueue,
    debugFlags,
    ...options.turns,
  });
  for (const [jobId, roomId, how] of early.splice(0)) turns.pollJob(jobId, roomId, how);
  const started = turns;
  return {
    session,
    turns: started,
    view,
    start: () => {
      if (detach) return;
      detach = attachPageEvents(session);
      session.start();
      view.setAgentTools(loadSettings().agentToolsEnabled);
    },
    stop: () => {
      detach?.();
      detach = null;
      session.dispose();
      started.stopAll();
    },
  };
}

/** The page's chat, started. */
export function startPageChat(options: Parameters<typeof createPageChat>[0] = {}): PageChat {
  const chat = createPageChat(options);
  chat.start();
  return chat;
}
