// What the desktop host injects into its own pages before they run.
export {};

type InvokeFunction = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    /** The framework's global API object. */
    __OSTRILON__?: {
      core?: { invoke?: InvokeFunction };
      http?: { fetch?: (input: RequestInfo | URL, init?: RequestInit) => Promise<Response> };
      [module: string]: unknown;
    };
    /** The framework's internal bridge object. */
    __OSTRILON_IPC__?: { invoke?: InvokeFunction; [member: string]: unknown };
    /** A stand-alone command function, for hosts that offer only that. */
    __OSTRILON_INVOKE__?: InvokeFunction;
    /** Start-up timing probe; only present when something wants the marks. */
    __OSTRILON_STARTUP__?: { mark?: (name: string) => void };
  }
}
