/// <reference lib="webworker" />
// Parses a reply's Markdown away from the page's thread, only to see how long it takes; the page
// ends this worker when a parse overruns, so it keeps no state between requests.
import "./markdownWorkerDocument";
import { fromMarkdown } from "mdast-util-from-markdown";

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  fromMarkdown(event.data.text);
  scope.postMessage({ id: event.data.id });
};
scope.postMessage({ ready: true });
