// With "?debug=true" in the page address the chat client's protocol layer is reachable from
// the developer console and the end-to-end tests, which until the chat page exists are its
// only driver. It reaches nothing the page's own debug tools do not already reach.
import * as chat from "./index";

export function exposeChatDebugTools(): void {
  if (new URLSearchParams(window.location.search).get("debug") !== "true") return;
  (window as unknown as Record<string, unknown>).__OSTRILON_CHAT_DEBUG__ = Object.freeze({ ...chat });
}
