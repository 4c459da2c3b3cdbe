import { getApiBase } from "./settings";
import { getClientId, sessionKey } from "./identity";
import { apiFetch, getPlatformInfo, invokeNative } from "./native";

/**
 * With "?debug=true" in the page address the page's own service functions
 * are reachable from the developer console (and from the end-to-end tests,
 * which cannot reach module code otherwise). They give a script in the page
 * nothing it could not already do through the host's injected objects.
 */
export function exposeDebugTools(): void {
  if (new URLSearchParams(window.location.search).get("debug") !== "true") return;
  (window as unknown as Record<string, unknown>).__OSTRILON_DEBUG__ = Object.freeze({
    apiFetch,
    invokeNative,
    getApiBase,
    getClientId,
    getPlatformInfo,
    sessionKey,
  });
}
