import "./foundation/main.css";
import { isDebugPage } from "./foundation/debug";
import { startApp } from "./pages/startup";

const root = document.getElementById("root");
if (root) startApp(root);

// Until the chat page owns the mounts, the page mounts the workspace folder once it has
// started, off the start-up path.
void import("./pages/startupMounts").then((mounts) => mounts.startPageMounts());

// The shell's and the agent's debug tools load only when asked for, so neither sits on the
// start-up path.
if (isDebugPage()) {
  void import("./agent/workspaceRouter").then((router) => router.exposeShellDebugTools());
  void import("./agent/debug").then((agent) => agent.exposeAgentDebugTools());
  void import("./files/debug").then((files) => files.exposeFilesDebugTools());
}
