import "./foundation/main.css";
import { startApp } from "./foundation/startup";
import { placeholderScreens } from "./pages/placeholders";

const root = document.getElementById("root");
if (root) startApp(root, placeholderScreens);

// The shell's, the agent's and the chat session's debug tools load only when asked for, so
// none sits on the start-up path.
if (new URLSearchParams(window.location.search).get("debug") === "true") {
  void import("./shell/entry").then((entry) => entry.exposeShellDebugTools());
  void import("./agent/debug").then((agent) => agent.exposeAgentDebugTools());
  void import("./chat/controllers/debug").then((chat) => chat.exposeChatDebugTools());
}
