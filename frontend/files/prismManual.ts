// Loaded before Prism itself: Prism reads these flags when it starts, and without them it would
// highlight every code block on the page by itself (chat messages included) and listen for
// messages as a worker would.
const scope = globalThis as unknown as { Prism?: { manual?: boolean; disableWorkerMessageHandler?: boolean } };
scope.Prism = { ...(scope.Prism ?? {}), manual: true, disableWorkerMessageHandler: true };
export {};
