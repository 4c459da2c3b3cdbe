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

/** Every layer's debug tools, by layer name; one object on the page's global. */
const registry: Record<string, Readonly<Record<string, unknown>>> = {};
export const DEBUG_REGISTRY_NAME = "__OSTRILON_DEBUG_TOOLS__";

function publishRegistry(): void {
  const global = window as unknown as Record<string, unknown>;
  if (!global[DEBUG_REGISTRY_NAME]) {
    Object.defineProperty(global, DEBUG_REGISTRY_NAME, { value: registry, configurable: true });
  }
}

/**
 * Adds a layer's debug functions to the page's one registry, on a debug page
 * only; answers their removal (a screen that goes takes its tools along).
 * They are reachable from the developer console (and from the end-to-end
 * tests, which cannot reach module code otherwise) and give a script in the
 * page nothing it could not already do through the host's injected objects.
 */
export function registerDebugTools(layer: string, tools: Record<string, unknown>): () => void {
  if (!isDebugPage()) return () => {};
  publishRegistry();
  const frozen = Object.freeze({ ...tools });
  registry[layer] = frozen;
  return () => {
    if (registry[layer] === frozen) delete registry[layer];
  };
}

/**
 * Registers a layer's tools under `name` and keeps the older global of that
 * name pointing at them, which the developer console and scripts still use.
 */
export function exposeOnDebugPage(name: string, tools: Record<string, unknown>): void {
  if (!isDebugPage()) return;
  registerDebugTools(name, tools);
  (window as unknown as Record<string, unknown>)[name] = registry[name];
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
