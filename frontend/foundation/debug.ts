import { getApiBase } from "./settings";
import { getClientId, sessionKey } from "./identity";
import { apiFetch, getPlatformInfo, invokeNative } from "./native";

/**
 * Whether the page address asks for the debug tools ("?debug=true" in the
 * query before the fragment; the hash route's own query does not count).
 */
export function isDebugPage(): boolean {
  return new URLSearchParams(window.location.search).get("debug") === "true";
}

/**
 * Puts a frozen record of debug functions on the page's global object under
 * `name`, on a debug page only. They are reachable from the developer console
 * (and from the end-to-end tests, which cannot reach module code otherwise)
 * and give a script in the page nothing it could not already do through the
 * host's injected objects.
 */
export function exposeOnDebugPage(name: string, tools: Record<string, unknown>): void {
  if (!isDebugPage()) return;
  (window as unknown as Record<string, unknown>)[name] = Object.freeze({ ...tools });
}

/** The page's own service functions. */
export function exposeDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_DEBUG__", {
    apiFetch,
    invokeNative,
    getApiBase,
    getClientId,
    getPlatformInfo,
    sessionKey,
  });
}
