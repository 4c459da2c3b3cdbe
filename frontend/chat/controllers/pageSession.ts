// The session controller as the real page runs it: the bridge's apiFetch and
// the web view's own fetch, the page's local storage and timers, hash-route
// navigation, the page's identity, its file system's mount table and the
// transcript cache.

import {
  getNickname,
  getServiceToken,
  setNickname,
  signOutLocally,
  getClientId,
  sessionKey,
} from "../../foundation/identity";
import { chatApiFetch } from "../api/http";
import { getApiBase, loadSettings } from "../../foundation/settings";
import { vfs } from "../../vfs/VirtualFileSystem";
import { transcriptCache } from "../transcripts/transcriptCache";
import { TranscriptProvider } from "../transcripts/transcriptProvider";
import { ChatSessionController, type ChatSessionEnv } from "./chatSession";
import { createChatService, type ChatService } from "../api/service";
import { isValidRoomId } from "../api/roomId";
import type { ChatStorage } from "./storedJson";

// Storage that is disabled or full behaves as empty and refuses writes,
// which every caller already handles.
const pageStorage: ChatStorage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
  removeItem: (key) => window.localStorage.removeItem(key),
};

/** The route's path inside the hash ("#/abc?x=1" → "/abc"). */
function hashPath(): string {
  const hash = window.location.hash;
  if (!hash.startsWith("#/")) return "/";
  const end = hash.indexOf("?");
  return end === -1 ? hash.slice(1) : hash.slice(1, end);
}

/** The page's own routes: their names fit the room alphabet but are never rooms. */
const PAGE_ROUTES = new Set([
  "chat",
  "about",
  "contact",
  "verify-email",
  "reset-password",
  "share",
  "banned",
  "files",
  "accounts",
  "dev",
]);

/** The room a hash route such as "#/abc123" names; never taken from the page's path. */
export function routeRoomId(): string | null {
  const segments = hashPath()
    .split("/")
    .filter((segment) => segment !== "");
  if (segments.length !== 1) return null;
  let id: string;
  try {
    id = decodeURIComponent(segments[0]);
  } catch {
    return null;
  }
  return isValidRoomId(id) && !PAGE_ROUTES.has(id) ? id : null;
}

function navigateHash(path: string, options: { replace?: boolean } = {}): void {
  const url = `${window.location.pathname}${window.location.search}#${path}`;
  if (options.replace) window.location.replace(url);
  else window.location.assign(url);
}

const pageClock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number): unknown => window.setTimeout(fn, ms),
  clearTimeout: (handle: unknown) => window.clearTimeout(handle as number),
};

/** The chat service client of this page: the bridge for service calls, the web view's fetch for the session's. */
export function pageChatService(): ChatService {
  const apiBase = getApiBase();
  return createChatService({
    apiFetch: (path, init) => chatApiFetch(path, init),
    plainFetch: (url, init) => window.fetch(url, init),
    apiBase,
    token: () => getServiceToken(apiBase),
    clock: pageClock,
  });
}

export function pageSessionEnv(overrides: Partial<ChatSessionEnv> = {}): ChatSessionEnv {
  const apiBase = getApiBase();
  return {
    apiBase,
    apiFetch: (path, init) => chatApiFetch(path, init),
    plainFetch: (url, init) => window.fetch(url, init),
    storage: pageStorage,
    clock: pageClock,
    navigate: navigateHash,
    reload: () => window.location.reload(),
    route: () => ({
      roomId: routeRoomId(),
      accessToken: new URLSearchParams(window.location.search).get("access_token"),
    }),
    isHidden: () => document.hidden,
    identity: {
      getClientId,
      sessionKey,
      signOutLocally,
      getNickname: (clientId) => getNickname(clientId),
      setNickname: (clientId, nickname) => void setNickname(clientId, nickname),
      token: () => getServiceToken(apiBase),
    },
    resetMounts: () => vfs.mounts.reset(),
    transcripts: transcriptCache,
    dialogs: {
      alert: (text) => window.alert(text),
      prompt: (text, value) => void window.prompt(text, value),
      copy: (text) => navigator.clipboard.writeText(text),
    },
    settings: () => ({ useRealUsername: loadSettings().useRealUsername !== false }),
    ...overrides,
  };
}

/**
 * Window events the session listens to; answers their removal. Focus
 * re-checks the session and refreshes the rooms, a visibility change
 * re-checks, and another page instance's storage changes are taken in.
 */
export function attachPageEvents(controller: ChatSessionController): () => void {
  const onFocus = () => controller.handleFocus();
  const onVisibility = () => controller.handleVisibilityChange();
  const onStorage = (event: StorageEvent) => {
    if (event.storageArea === null || event.storageArea === window.localStorage) controller.handleStorage(event.key);
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener("focus", onFocus);
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("storage", onStorage);
  };
}

/** A controller for this page, started, with its window events attached. */
export function startPageSession(overrides: Partial<ChatSessionEnv> = {}): {
  controller: ChatSessionController;
  stop: () => void;
} {
  const controller = new ChatSessionController(pageSessionEnv(overrides));
  const detach = attachPageEvents(controller);
  controller.start();
  return {
    controller,
    stop: () => {
      detach();
      controller.dispose();
    },
  };
}

/** The transcript store for /chat_logs of the current session. */
export function pageTranscriptProvider(): TranscriptProvider {
  return new TranscriptProvider({ fetcher: (url) => chatApiFetch(url), mounts: vfs.mounts });
}
