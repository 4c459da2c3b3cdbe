import { APP_ORIGIN } from "./hosts";
import { getServiceToken } from "./identity";
import { getApiBase, loadSettings } from "./settings";
import { messageOf } from "./errors";

const TAG = "[ShellAPI]";
export const NO_COMMAND_CHANNEL = "The desktop command channel is not available in this environment";

export interface PlatformInfo {
  platform: "desktop-webview" | "browser";
  isDesktopWebView: boolean;
  isDesktop: boolean;
  isNWjs: boolean;
  isExtension: boolean;
  isMobile: boolean;
  isBrowser: boolean;
}

/** Any of the host's three injected objects means we run in its web view. */
export function isDesktopWebView(): boolean {
  return (
    window.__OSTRILON_IPC__ !== undefined ||
    window.__OSTRILON__ !== undefined ||
    window.__OSTRILON_INVOKE__ !== undefined
  );
}

export function getPlatformInfo(): PlatformInfo {
  const desktop = isDesktopWebView();
  return {
    platform: desktop ? "desktop-webview" : "browser",
    isDesktopWebView: desktop,
    isDesktop: desktop,
    isNWjs: false,
    isExtension: false,
    isMobile: false,
    isBrowser: !desktop,
  };
}

// Both read storage on every call, not the settings context: the record can
// only change through a reload anyway, and readers outside React need it too.
export function isNativeShellMode(): boolean {
  return isDesktopWebView() && loadSettings().shellMode === "native";
}

export function isNativeFsMode(): boolean {
  return isDesktopWebView() && loadSettings().fsMode === "native";
}

/**
 * Calls a native command. The host's refusal arrives as its bare error text
 * (a string, not an Error), exactly as the host wrote it.
 */
export async function invokeNative<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const core = window.__OSTRILON__?.core;
  if (typeof core?.invoke === "function") return (await core.invoke(cmd, args)) as T;
  const bridge = window.__OSTRILON_IPC__;
  if (typeof bridge?.invoke === "function") return (await bridge.invoke(cmd, args)) as T;
  const standalone = window.__OSTRILON_INVOKE__;
  if (typeof standalone === "function") return (await standalone(cmd, args)) as T;
  try {
    const channel = await import("./commandChannel");
    return (await channel.invoke(cmd, args)) as T;
  } catch (cause) {
    throw new Error(`${NO_COMMAND_CHANNEL}: ${messageOf(cause)}`);
  }
}

export type ApiFetchInit = RequestInit & {
  /** Service headers on (default) or off; never passed on to fetch. */
  ostrilonAuth?: boolean;
  /**
   * Further headers for a request to the service's own origin, chosen by the
   * caller from the resolved address (the chat layer adds its room and job
   * headers this way). A header the caller set itself is never replaced.
   * Never passed on to fetch.
   */
  serviceHeaders?: (url: URL) => Record<string, string>;
};

type BridgeFetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

// Kept once loaded; a failed load is forgotten so the next request tries again.
let bridgeLoading: Promise<BridgeFetch> | null = null;
function loadFetchBridge(): Promise<BridgeFetch> {
  if (!bridgeLoading) {
    bridgeLoading = import("./fetchBridge").then((module) => module.fetch);
    bridgeLoading.catch(() => {
      bridgeLoading = null;
    });
  }
  return bridgeLoading;
}

function sameOrigin(url: URL, base: string): boolean {
  try {
    return url.origin === new URL(base).origin;
  } catch {
    return false;
  }
}

/**
 * Sends a request to the chat service (or, with an absolute URL, anywhere the
 * host's scope allows). The service's headers go only to the service's own
 * origin. HTTP error statuses are answers, not failures.
 */
export async function apiFetch(input: string | URL, init: ApiFetchInit = {}): Promise<Response> {
  const base = getApiBase();
  const url = new URL(input, `${base}/`);
  const { ostrilonAuth = true, serviceHeaders, ...options } = init;
  const headers = new Headers(options.headers);
  const withService = ostrilonAuth && sameOrigin(url, base);

  if (withService) {
    const token = getServiceToken(base);
    if (token && !headers.has("Authorization")) headers.set("Authorization", `Bearer ${token}`);

    for (const [name, value] of Object.entries(serviceHeaders?.(url) ?? {})) {
      if (!headers.has(name)) headers.set(name, value);
    }
  }

  if (!isDesktopWebView()) return window.fetch(url.href, { ...options, headers });

  let bridgeFetch: BridgeFetch;
  try {
    bridgeFetch = await loadFetchBridge();
  } catch (error) {
    console.error(`${TAG} Failed to load the HTTP bridge; using the web view's fetch:`, error);
    return window.fetch(url.href, { ...options, headers });
  }
  if (withService && !headers.has("Origin")) headers.set("Origin", APP_ORIGIN);
  return bridgeFetch(url.href, { ...options, headers });
}
