import { runBench } from "./bench";

// The harness reads the outcome from the title.
runBench("WebKitGTK (JavaScriptCore)").then(
  (figures) => (document.title = "RESULT " + JSON.stringify(figures)),
  (err) => (document.title = "FAILED " + String(err?.message ?? err)),
);
