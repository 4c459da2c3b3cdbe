// The page side of the host's fetch bridge, in a chunk of its own that is
// loaded on the first service request. The host's injected `http` module does
// the work: same arguments as the web view's fetch, a standard Response whose
// body streams from the host, and an abort signal that cancels on the host.
export const NO_FETCH_BRIDGE = "The native fetch bridge is not available in this page";

export function fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const bridgeFetch = window.__OSTRILON__?.http?.fetch;
  if (typeof bridgeFetch !== "function") return Promise.reject(new TypeError(NO_FETCH_BRIDGE));
  return bridgeFetch(input, init);
}
