// With "?debug=true" in the page address the agent runtime is reachable from the developer
// console and the end-to-end tests, which until the chat page exists are its only driver.
// Nothing here reaches further than the shell's and the page's own debug tools already do.
import { agentMaxDepth } from "./settings";
import { runAgentLoop, depthLimitNotice } from "./loop/agentLoop";
import { buildSystemPrompt, wrapSystemPrompt } from "./prompt";
import { clearByomRoom, probeModelServer, sendByomMessage, sendByomSystemMessage } from "./byom";
import { ensureDiary, rotateDiary } from "./diary";

export function exposeAgentDebugTools(): void {
  if (new URLSearchParams(window.location.search).get("debug") !== "true") return;
  (window as unknown as Record<string, unknown>).__OSTRILON_AGENT_DEBUG__ = Object.freeze({
    agentMaxDepth: () => agentMaxDepth(),
    buildSystemPrompt,
    wrapSystemPrompt,
    depthLimitNotice,
    runAgentLoop,
    sendByomMessage,
    sendByomSystemMessage,
    clearByomRoom,
    probeModelServer,
    ensureDiary,
    rotateDiary,
  });
}
