/// <reference lib="webworker" />
// Runs prettier off the page's thread so that formatting a large file never freezes the UI.
import { answerFormatRequest, type FormatRequest } from "./prettierRunner";

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = async (event: MessageEvent<FormatRequest>) => {
  scope.postMessage(await answerFormatRequest(event.data));
};
