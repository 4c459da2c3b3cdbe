import "./foundation/main.css";
import { startApp } from "./foundation/startup";
import { placeholderScreens } from "./pages/placeholders";

const root = document.getElementById("root");
if (root) startApp(root, placeholderScreens);

// Until the chat page owns the mounts, the page mounts the workspace folder once it has
// started, off the start-up path.
void import("./pages/startupMounts").then((mounts) => mounts.startPageMounts());

// The shell's and the agent's debug tools load only when asked for, so neither sits on the
// start-up path.
if (new URLSearchParams(window.location.search).get("debug") === "true") {
  void import("./shell/entry").then((entry) => entry.exposeShellDebugTools());
  void import("./agent/debug").then((agent) => agent.exposeAgentDebugTools());
}
