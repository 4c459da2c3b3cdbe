import "./foundation/main.css";
import { isDebugPage } from "./foundation/debug";
import { startApp } from "./pages/startup";

const root = document.getElementById("root");
if (root) startApp(root);

// The shell's and the agent's debug tools load only when asked for, so neither sits on the
// start-up path.
if (isDebugPage()) {
  void import("./agent/workspaceRouter").then((router) => router.exposeShellDebugTools());
  void import("./agent/debug").then((agent) => agent.exposeAgentDebugTools());
}
