// The HTTP transport the page hands to the virtual shell.
import type { PlatformInfo } from "../../foundation/native";
import type { HttpRequest } from "../types";
import { makeHttpRequest, type BridgeFetch } from "./httpRequest";

export { BODY_LIMIT, DEFAULT_TIMEOUT_MS, HTTP_ERRORS, MAX_REDIRECTS, checkUrl, makeHttpRequest } from "./httpRequest";
export type { BridgeFetch, BridgeInit } from "./httpRequest";

// The bridge's page module is a chunk of its own; a failed load is forgotten so the next
// request tries again.
let loading: Promise<BridgeFetch> | null = null;
function loadFetchBridge(): Promise<BridgeFetch> {
  if (!loading) {
    loading = import("../../foundation/fetchBridge").then((module) => module.fetch as BridgeFetch);
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

const desktopTransport = makeHttpRequest(loadFetchBridge);

/** The transport for where the page runs: the fetch bridge in the desktop web view, none elsewhere. */
export function createHttpTransport(platform: Pick<PlatformInfo, "isDesktopWebView">): HttpRequest | undefined {
  return platform.isDesktopWebView ? desktopTransport : undefined;
}
