import { runBench } from "./bench";

// The harness reads the outcome from the title, and may name the rounds in
// the address (?rounds=1 for a quick run).
const rounds = Number(new URLSearchParams(location.search).get("rounds")) || undefined;
runBench("WebKitGTK (JavaScriptCore)", rounds).then(
  (figures) => (document.title = "RESULT " + JSON.stringify(figures)),
  (err) => (document.title = "FAILED " + String(err?.message ?? err)),
);
