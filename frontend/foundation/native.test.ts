import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { APP_ORIGIN, PRODUCTION_ORIGIN } from "./hosts";
import { installFakeBridge, type FakeBridge } from "./testing/fakeBridge";

// native.ts keeps the loaded fetch bridge for the page's life; every test
// starts a fresh page.
async function freshNative() {
  vi.resetModules();
  return import("./native");
}

const setSettings = (settings: object) => localStorage.setItem("ostrilon_settings", JSON.stringify(settings));

let bridge: FakeBridge | undefined;
beforeEach(() => {
  localStorage.clear();
  window.location.hash = "";
});
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  vi.restoreAllMocks();
  vi.doUnmock("./fetchBridge");
  vi.doUnmock("./commandChannel");
});

describe("platform detection", () => {
  it("is outside the desktop web view when the host injected nothing", async () => {
    const { getPlatformInfo, isNativeShellMode } = await freshNative();
    setSettings({ shellMode: "native" });
    expect(getPlatformInfo()).toMatchObject({ isDesktopWebView: false, isDesktop: false });
    expect(isNativeShellMode()).toBe(false);
  });

  it.each([["api"], ["ipc"], ["standalone"]] as const)("recognises the web view by the %s object", async (via) => {
    bridge = installFakeBridge({ globals: [via] });
    const { getPlatformInfo } = await freshNative();
    expect(getPlatformInfo()).toEqual({
      platform: "desktop-webview",
      isDesktopWebView: true,
      isDesktop: true,
      isNWjs: false,
      isExtension: false,
      isMobile: false,
      isBrowser: false,
    });
  });

  it("reads the native modes from storage at every call", async () => {
    bridge = installFakeBridge();
    const { isNativeFsMode, isNativeShellMode } = await freshNative();
    expect([isNativeShellMode(), isNativeFsMode()]).toEqual([false, false]);
    setSettings({ shellMode: "native" });
    expect([isNativeShellMode(), isNativeFsMode()]).toEqual([true, false]);
    setSettings({ fsMode: "native" });
    expect([isNativeShellMode(), isNativeFsMode()]).toEqual([false, true]);
  });
});

describe("invokeNative", () => {
  it.each([
    [["api", "ipc", "standalone"], "api"],
    [["ipc", "standalone"], "ipc"],
    [["standalone"], "standalone"],
  ] as const)("with %j prefers %s", async (globals, expected) => {
    bridge = installFakeBridge({ globals: [...globals], commands: { get_workspace_path: () => "/w" } });
    const { invokeNative } = await freshNative();
    await expect(invokeNative("get_workspace_path")).resolves.toBe("/w");
    expect(bridge.invocations).toEqual([{ cmd: "get_workspace_path", args: {}, via: expected }]);
  });

  it("passes the host's refusal through as its bare text", async () => {
    bridge = installFakeBridge({
      commands: {
        read_file: () => {
          throw "Failed to read file: No such file or directory (os error 2)";
        },
      },
    });
    const { invokeNative } = await freshNative();
    const refusals = await Promise.all(
      ["read_file", "no_such_command"].map((cmd) => invokeNative(cmd, { path: "x" }).catch((e) => e)),
    );
    expect(refusals).toEqual([
      "Failed to read file: No such file or directory (os error 2)",
      "Command no_such_command not found",
    ]);
  });

  it("says the channel is missing when the host injected nothing", async () => {
    const { invokeNative, NO_COMMAND_CHANNEL } = await freshNative();
    const error = (await invokeNative("get_workspace_path").catch((e) => e)) as Error;
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(`${NO_COMMAND_CHANNEL}: no command bridge was injected into this page`);
  });

  it("wraps a failure to load the fallback channel the same way", async () => {
    vi.doMock("./commandChannel", () => {
      throw new Error("chunk 268 failed");
    });
    const { invokeNative, NO_COMMAND_CHANNEL } = await freshNative();
    const error = (await invokeNative("get_workspace_path").catch((e) => e)) as Error;
    // The loader reports the failed chunk in words of its own; the cause is kept after ": ".
    expect(error.message.startsWith(`${NO_COMMAND_CHANNEL}: `)).toBe(true);
    expect(error.message).not.toContain("no command bridge was injected");
  });
});

describe("apiFetch", () => {
  const signIn = (token = "tok", base = PRODUCTION_ORIGIN) => {
    localStorage.setItem("ostrilon_token", token);
    localStorage.setItem("ostrilon_token_base", base);
    localStorage.setItem("ostrilon_client_id", "client_abc");
  };
  const serviceHeaders = (headers: Headers) =>
    ["Authorization", "X-Client-Id", "X-Access-Token", "Origin"].map((name) => headers.get(name));

  async function send(input: string, init?: Parameters<typeof import("./native").apiFetch>[1]) {
    bridge ??= installFakeBridge();
    const { apiFetch } = await freshNative();
    await apiFetch(input, init);
    return bridge.fetches.at(-1)!;
  }

  const clientHeader = { serviceHeaders: () => ({ "X-Client-Id": "client_abc" }) };

  it("adds the service headers, and the caller's service headers, to a service request", async () => {
    signIn();
    const sent = await send("/api/jobs", clientHeader);
    expect(sent.url).toBe(`${PRODUCTION_ORIGIN}/api/jobs`);
    expect(serviceHeaders(sent.headers)).toEqual(["Bearer tok", "client_abc", null, APP_ORIGIN]);
    expect(sent.init).not.toHaveProperty("serviceHeaders");
  });

  it("asks the caller's header policy with the resolved address", async () => {
    const seen: string[] = [];
    await send("/api/chat-rooms/R?x=1", {
      serviceHeaders: (url) => {
        seen.push(url.href);
        return {};
      },
    });
    expect(seen).toEqual([`${PRODUCTION_ORIGIN}/api/chat-rooms/R?x=1`]);
  });

  it("adds none of them with ostrilonAuth false, and does not pass the option on", async () => {
    signIn();
    const sent = await send(`${PRODUCTION_ORIGIN}/api/jobs`, {
      ...clientHeader,
      ostrilonAuth: false,
      method: "POST",
    });
    expect(serviceHeaders(sent.headers)).toEqual([null, null, null, null]);
    expect(sent.init).not.toHaveProperty("ostrilonAuth");
    expect(sent.init.method).toBe("POST");
  });

  it.each([
    ["an own model server", "http://localhost:11434/api/chat"],
    ["the service's name on another port", "https://ostrilon.ai:8443/api/jobs"],
    ["the canary site", "https://canary.ostrilon.ai/api/jobs"],
  ])("sends no service header to %s", async (_name, url) => {
    signIn();
    const sent = await send(url, clientHeader);
    expect(serviceHeaders(sent.headers)).toEqual([null, null, null, null]);
  });

  it("keeps the caller's own headers", async () => {
    signIn();
    const sent = await send("/api/jobs", {
      ...clientHeader,
      headers: { Authorization: "Bearer mine", "x-client-id": "other", Origin: "https://o.test" },
    });
    expect(serviceHeaders(sent.headers)).toEqual(["Bearer mine", "other", null, "https://o.test"]);
  });

  it("does not send a token to a base other than the one that issued it", async () => {
    signIn("tok", PRODUCTION_ORIGIN);
    setSettings({ apiEnvironment: "custom", customApiUrl: "http://127.0.0.1:9000/" });
    const sent = await send("/api/jobs", clientHeader);
    expect(sent.url).toBe("http://127.0.0.1:9000/api/jobs");
    expect(serviceHeaders(sent.headers)).toEqual([null, "client_abc", null, APP_ORIGIN]);
  });

  it("passes body and abort signal through to the bridge", async () => {
    const controller = new AbortController();
    const sent = await send("/api/jobs", { method: "POST", body: "{}", signal: controller.signal });
    expect(sent.init.body).toBe("{}");
    expect(sent.init.signal).toBe(controller.signal);
  });

  it("answers error statuses as ordinary responses", async () => {
    bridge = installFakeBridge({ service: () => new Response("no", { status: 503 }) });
    const { apiFetch } = await freshNative();
    const response = await apiFetch("/api/jobs");
    expect([response.status, await response.text()]).toEqual([503, "no"]);
  });

  it("rejects with the host's text when the bridge refuses", async () => {
    bridge = installFakeBridge({
      service: (url) => Promise.reject(`url not allowed on the configured scope: ${url}`),
    });
    const { apiFetch } = await freshNative();
    await expect(apiFetch("http://10.0.0.5:8080/x")).rejects.toBe(
      "url not allowed on the configured scope: http://10.0.0.5:8080/x",
    );
  });

  it("uses the web view's fetch, without Origin, while the bridge cannot be loaded, and retries", async () => {
    signIn();
    bridge = installFakeBridge();
    let loads = 0;
    vi.doMock("./fetchBridge", () => {
      loads += 1;
      throw new Error("chunk 232 failed");
    });
    const pageFetch = vi.spyOn(window, "fetch").mockImplementation(async () => new Response("ok"));
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { apiFetch } = await freshNative();

    await apiFetch("/api/jobs", clientHeader);
    await apiFetch("/api/jobs", clientHeader);
    expect(loads).toBe(2);
    expect(consoleError).toHaveBeenCalledTimes(2);
    expect(String(consoleError.mock.calls[0][0])).toMatch(/^\[ShellAPI\] /);
    expect(bridge.fetches).toEqual([]);
    const [url, init] = pageFetch.mock.calls[1];
    expect(url).toBe(`${PRODUCTION_ORIGIN}/api/jobs`);
    expect(serviceHeaders(init!.headers as Headers)).toEqual(["Bearer tok", "client_abc", null, null]);
  });

  it("loads the bridge once and keeps it", async () => {
    bridge = installFakeBridge();
    let loads = 0;
    vi.doMock("./fetchBridge", async (importOriginal) => {
      loads += 1;
      return importOriginal();
    });
    const { apiFetch } = await freshNative();
    await Promise.all([apiFetch("/a"), apiFetch("/b")]);
    await apiFetch("/c");
    expect(loads).toBe(1);
    expect(bridge.fetches.map((f) => new URL(f.url).pathname)).toEqual(["/a", "/b", "/c"]);
  });

  it("refuses through the bridge chunk when the host offers no http module", async () => {
    bridge = installFakeBridge({ withoutHttp: true });
    const { apiFetch } = await freshNative();
    const { NO_FETCH_BRIDGE } = await import("./fetchBridge");
    await expect(apiFetch("/api/jobs")).rejects.toThrow(NO_FETCH_BRIDGE);
  });

  it("outside the web view sends with the page's fetch and no Origin", async () => {
    signIn();
    const pageFetch = vi.spyOn(window, "fetch").mockImplementation(async () => new Response("ok"));
    const { apiFetch } = await freshNative();
    await apiFetch("/api/jobs", clientHeader);
    const headers = pageFetch.mock.calls[0][1]!.headers as Headers;
    expect(serviceHeaders(headers)).toEqual(["Bearer tok", "client_abc", null, null]);
  });
});
