/// <reference lib="webworker" />
// Matches grep's lines and runs sed programs away from the page's thread; the page may end this
// worker at any moment when a pattern overruns its budget, so it keeps no state between requests.
import type { MatchRequest } from "./engine";
import { answerMatchRequest } from "./matchClient";

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (event: MessageEvent<{ id: number; request: MatchRequest }>) => {
  scope.postMessage(answerMatchRequest(event.data.id, event.data.request));
};
