import "./foundation/main.css";
import { isDebugPage } from "./foundation/debug";
import { startApp } from "./pages/startup";

const root = document.getElementById("root");
if (root) startApp(root);

// Until the chat page owns the mounts, the page mounts the workspace folder once it has
// started, off the start-up path.
void import("./pages/startupMounts").then((mounts) => mounts.startPageMounts());

// The debug tools of the shell, the agent, the files, the chat client and the chat session
// load only when asked for, so none sits on the start-up path.
if (isDebugPage()) {
  void import("./agent/workspaceRouter").then((router) => router.exposeShellDebugTools());
  void import("./agent/debug").then((agent) => agent.exposeAgentDebugTools());
  void import("./files/debug").then((files) => files.exposeFilesDebugTools());
  void import("./chat/debug").then((chat) => chat.exposeChatDebugTools());
  void import("./chat/controllers/sessionDebug").then((session) => session.exposeSessionDebugTools());
  void import("./pages/messageViewBench").then((bench) => bench.exposeMessageViewBench());
  void import("./pages/hostileRepliesBench").then((bench) => bench.exposeHostileRepliesBench());
  void import("./chat/controllers/turnsDebug").then((turns) => turns.exposeTurnsDebugTools());
}
