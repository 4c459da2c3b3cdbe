// The last resort of invokeNative, loaded only when the page found none of
// the injected command functions at the time of the call. The bridge object
// may still have arrived since; without it there is no way to the host.
export async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = window.__OSTRILON_IPC__;
  if (typeof bridge?.invoke !== "function") {
    throw new Error("no command bridge was injected into this page");
  }
  return bridge.invoke(cmd, args);
}
