// A stand-in for the desktop host's injected objects, for unit tests only:
// command handlers answer invocations, and a fake service answers the fetch
// bridge. A handler that throws a string makes the call reject with that bare
// string, the way the host refuses a command.

export type CommandHandler = (args: Record<string, unknown>) => unknown;
export type FakeService = (url: string, init: RequestInit) => Response | Promise<Response>;

export interface RecordedFetch {
  url: string;
  init: RequestInit;
  headers: Headers;
}

export interface FakeBridge {
  commands: Record<string, CommandHandler>;
  invocations: Array<{ cmd: string; args: Record<string, unknown>; via: BridgeGlobal }>;
  fetches: RecordedFetch[];
  service: FakeService;
  uninstall(): void;
}

export type BridgeGlobal = "api" | "ipc" | "standalone";

export interface FakeBridgeOptions {
  commands?: Record<string, CommandHandler>;
  service?: FakeService;
  /** Which injected objects to offer; all three by default. */
  globals?: BridgeGlobal[];
  /** Offer the global API object without its http module. */
  withoutHttp?: boolean;
}

export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const globals = options.globals ?? ["api", "ipc", "standalone"];
  const fake: FakeBridge = {
    commands: { ...options.commands },
    invocations: [],
    fetches: [],
    service: options.service ?? (() => new Response("{}", { status: 200 })),
    uninstall() {
      delete window.__OSTRILON__;
      delete window.__OSTRILON_IPC__;
      delete window.__OSTRILON_INVOKE__;
    },
  };

  const invokeVia =
    (via: BridgeGlobal) =>
    async (cmd: string, args: Record<string, unknown> = {}) => {
      fake.invocations.push({ cmd, args, via });
      const handler = fake.commands[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    };

  const http = {
    fetch: async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const url = String(input instanceof Request ? input.url : input);
      if (init.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
      fake.fetches.push({ url, init, headers: new Headers(init.headers) });
      return fake.service(url, init);
    },
  };

  if (globals.includes("api")) {
    window.__OSTRILON__ = options.withoutHttp
      ? { core: { invoke: invokeVia("api") } }
      : { core: { invoke: invokeVia("api") }, http };
  }
  if (globals.includes("ipc")) window.__OSTRILON_IPC__ = { invoke: invokeVia("ipc") };
  if (globals.includes("standalone")) window.__OSTRILON_INVOKE__ = invokeVia("standalone");
  return fake;
}
