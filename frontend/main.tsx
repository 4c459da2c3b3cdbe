import "./foundation/main.css";
import { isDebugPage } from "./foundation/debug";
import { startApp } from "./pages/startup";

const root = document.getElementById("root");
if (root) startApp(root);

// The shell's, the agent's and the chat session's debug tools load only when asked for, so
// none sits on the start-up path.
if (isDebugPage()) {
  void import("./agent/workspaceRouter").then((router) => router.exposeShellDebugTools());
  void import("./agent/debug").then((agent) => agent.exposeAgentDebugTools());
  void import("./chat/controllers/sessionDebug").then((chat) => chat.exposeSessionDebugTools());
}
