// With "?debug=true" in the page address the agent runtime is reachable from the developer
// console and the end-to-end tests, which until the chat page exists are its only driver.
// Nothing here reaches further than the shell's and the page's own debug tools already do.
import { exposeOnDebugPage } from "../foundation/debug";
import { agentMaxDepth } from "./settings";
import { runAgentLoop, depthLimitNotice } from "./loop/agentLoop";
import { buildSystemPrompt, wrapSystemPrompt } from "./prompt/systemPrompt";
import { clearByomRoom, probeModelServer, sendByomMessage, sendByomSystemMessage } from "./byom/client";
import { ensureDiary, rotateDiary } from "./diary/diary";

export function exposeAgentDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_AGENT_DEBUG__", {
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
