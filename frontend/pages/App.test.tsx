import { act, StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useParams } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AppSettingsProvider,
  NO_SETTINGS_PROVIDER,
  SETTINGS_NOT_SAVED,
  useAppSettings,
} from "../foundation/AppSettingsContext";
import { ErrorBoundary, ERROR_HEADING, ERROR_LOG } from "../foundation/ErrorBoundary";
import { App, type AppScreens } from "./App";
import { startApp } from "./startup";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const screen = (name: string) =>
  function Screen() {
    const params = useParams();
    return <p data-screen={name}>{[name, ...Object.values(params)].join(" ")}</p>;
  };

const screens: AppScreens = {
  ChatPage: screen("chat"),
  ContactPage: screen("contact"),
  VerifyEmailPage: screen("verify"),
  ResetPasswordPage: screen("reset"),
  ShareRoute: screen("share"),
  BanPage: screen("ban"),
  DisclaimerModal: ({ onAccept }) => (
    <button data-screen="disclaimer" onClick={onAccept}>
      accept
    </button>
  ),
  SettingsPanel: ({ onClose }) => (
    <button data-screen="settings-panel" onClick={onClose}>
      close
    </button>
  ),
};

let container: HTMLDivElement;
let root: Root | null = null;

async function render(ui: ReactNode) {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(ui));
}

async function unmount() {
  if (root) await act(async () => root!.unmount());
  root = null;
  container?.remove();
}

const shown = () => container.querySelector("[data-screen]")?.textContent ?? null;
const click = (selector: string) => act(async () => (container.querySelector(selector) as HTMLElement).click());

function goTo(address: string) {
  window.history.replaceState(null, "", address);
}

const renderApp = () =>
  render(
    <AppSettingsProvider>
      <App screens={screens} />
    </AppSettingsProvider>,
  );

beforeEach(() => {
  localStorage.clear();
  goTo("/");
});
afterEach(async () => {
  await unmount();
  vi.restoreAllMocks();
});

describe("the home gate", () => {
  it("starts at #/ with the first-run notice, then the chat once accepted, and on every later start", async () => {
    const length = window.history.length;
    await renderApp();
    expect(window.location.hash).toBe("#/");
    expect(window.history.length).toBe(length);
    expect(shown()).toBe("accept");

    await click('[data-screen="disclaimer"]');
    expect(shown()).toBe("chat");
    expect(localStorage.getItem("ostrilon_disclaimer_accepted")).toBe("true");

    await unmount();
    await renderApp();
    expect(shown()).toBe("chat");
  });

  it.each([
    ["/#/", "false"],
    ["/#/abc123", "true"],
    ["/#/abc123", "false"],
  ])("shows the restriction page at %s whatever the notice (accepted %s)", async (address, accepted) => {
    localStorage.setItem("ostrilon_ban_info", JSON.stringify({ reason: "spam" }));
    localStorage.setItem("ostrilon_disclaimer_accepted", accepted);
    goTo(address);
    await renderApp();
    expect(shown()?.split(" ")[0]).toBe("ban");
  });

  it("counts an empty restriction record as none", async () => {
    localStorage.setItem("ostrilon_ban_info", "");
    localStorage.setItem("ostrilon_disclaimer_accepted", "true");
    await renderApp();
    expect(shown()).toBe("chat");
  });

  it("survives storage that throws on read", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderApp();
    expect(shown()).toBe("accept");
  });
});

describe("routes", () => {
  beforeEach(() => localStorage.setItem("ostrilon_disclaimer_accepted", "true"));

  it.each([
    ["/#/contact", "contact", "#/contact"],
    ["/#/verify-email?token=t", "verify", "#/verify-email?token=t"],
    ["/#/reset-password", "reset", "#/reset-password"],
    ["/#/banned", "ban", "#/banned"],
    ["/#/share/R1", "share R1", "#/share/R1"],
    ["/#/room-42", "chat room-42", "#/room-42"],
    ["/#/a/b", "chat", "#/"],
    ["/#/share/R1/extra", "chat", "#/"],
  ])("%s shows %j", async (address, expected, hash) => {
    goTo(address);
    const length = window.history.length;
    await renderApp();
    expect(shown()).toBe(expected);
    expect(window.location.hash).toBe(hash);
    // The replaced route leaves no entry behind.
    expect(window.history.length).toBe(length);
  });

  it("offers the settings button on every route, opening and closing the panel", async () => {
    goTo("/#/contact");
    await renderApp();
    const button = container.querySelector<HTMLButtonElement>('button[title="Settings"]')!;
    expect(button.textContent).toBe("\u2699\uFE0F");
    expect(getComputedStyle(button).zIndex).toBe("9998");
    await click('button[title="Settings"]');
    expect(container.querySelector('[data-screen="settings-panel"]')).not.toBeNull();
    await click('[data-screen="settings-panel"]');
    expect(container.querySelector('[data-screen="settings-panel"]')).toBeNull();
  });

  it("applies the stored theme to the root element", async () => {
    localStorage.setItem("ostrilon_settings", JSON.stringify({ theme: "light" }));
    await renderApp();
    const rootStyle = document.documentElement.style;
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(rootStyle.getPropertyValue("--bg-color")).toBe("#f9fafb");
  });
});

describe("the settings context", () => {
  function Probe() {
    const context = useAppSettings();
    return (
      <button
        data-screen="probe"
        onClick={() => context.updateSettings({ theme: "classic" })}
      >{`${context.settings.theme} ${context.debugMode} ${context.agentToolsEnabled}`}</button>
    );
  }

  it("saves a change and reloads", async () => {
    const reload = vi.fn();
    const notify = vi.fn();
    localStorage.setItem("ostrilon_settings", JSON.stringify({ zzz: 1 }));
    await render(
      <AppSettingsProvider reload={reload} notify={notify}>
        <Probe />
      </AppSettingsProvider>,
    );
    await click('[data-screen="probe"]');
    expect(JSON.parse(localStorage.getItem("ostrilon_settings")!)).toMatchObject({ theme: "classic", zzz: 1 });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(notify).not.toHaveBeenCalled();
  });

  it("keeps the page and tells the user when the change cannot be stored", async () => {
    const reload = vi.fn();
    const notify = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    await render(
      <AppSettingsProvider reload={reload} notify={notify}>
        <Probe />
      </AppSettingsProvider>,
    );
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await click('[data-screen="probe"]');
    expect(notify).toHaveBeenCalledWith(SETTINGS_NOT_SAVED);
    expect(reload).not.toHaveBeenCalled();
    expect(shown()).toBe("default false true");
  });

  it.each([
    ["/?debug=true#/", { agentToolsEnabled: false }, "default true false"],
    ["/?debug=1#/", {}, "default false true"],
    ["/#/?debug=true", {}, "default false true"],
  ])("at %s with %j reads %j", async (address, stored, expected) => {
    goTo(address);
    localStorage.setItem("ostrilon_settings", JSON.stringify(stored));
    await render(
      <AppSettingsProvider>
        <Probe />
      </AppSettingsProvider>,
    );
    expect(shown()).toBe(expected);
  });

  it("outside its provider throws, naming the provider", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", quiet);
    try {
      await expect(render(<Probe />)).rejects.toThrow(NO_SETTINGS_PROVIDER);
    } finally {
      window.removeEventListener("error", quiet);
    }
  });
});

describe("the error boundary", () => {
  function Broken(): ReactNode {
    throw new Error("render failed");
  }

  it("replaces the whole application, settings button included, and offers a reload", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    // React reports the caught error to the window as well; it is expected here.
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", quiet);
    const reload = vi.fn();
    const failing = { ...screens, ContactPage: Broken };
    goTo("/#/contact");
    await render(
      <AppSettingsProvider>
        <ErrorBoundary reload={reload}>
          <App screens={failing} />
        </ErrorBoundary>
      </AppSettingsProvider>,
    );
    expect(container.querySelector("h2")?.textContent).toBe(ERROR_HEADING);
    expect(container.querySelector("summary")?.textContent).toBe("Click for error details");
    expect(container.querySelector("details")?.textContent).toContain("Error: render failed");
    expect(container.querySelector('button[title="Settings"]')).toBeNull();
    const logged = consoleError.mock.calls.find((call) => call[0] === ERROR_LOG);
    expect((logged?.[1] as Error).message).toBe("render failed");
    expect(String(logged?.[2])).toContain("Broken");

    window.removeEventListener("error", quiet);
    await click("button");
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("start-up", () => {
  it("marks entry before the first render and the commit once, under strict mode", async () => {
    const marks: string[] = [];
    window.__OSTRILON_STARTUP__ = {
      mark: (name) => marks.push(`${name}:${document.querySelector("[data-screen]") ? "rendered" : "empty"}`),
    };
    container = document.createElement("div");
    document.body.append(container);
    await act(async () => {
      root = startApp(container, screens);
    });
    delete window.__OSTRILON_STARTUP__;
    expect(marks).toEqual(["react-entry:empty", "react-commit:rendered"]);
    expect(shown()).toBe("accept");
  });

  it.each([
    ["/#/", false],
    ["/?debug=true#/", true],
  ])("at %s exposes the debug tools: %s", async (address, exposed) => {
    goTo(address);
    const page = window as unknown as { __OSTRILON_DEBUG__?: Record<string, unknown> };
    const tools = () => page.__OSTRILON_DEBUG__;
    delete page.__OSTRILON_DEBUG__;
    container = document.createElement("div");
    document.body.append(container);
    await act(async () => {
      root = startApp(container, screens);
    });
    expect(typeof tools()?.apiFetch).toBe(exposed ? "function" : "undefined");
    delete page.__OSTRILON_DEBUG__;
  });

  it("runs without a timing probe", async () => {
    container = document.createElement("div");
    document.body.append(container);
    await act(async () => {
      root = startApp(container, screens);
    });
    expect(shown()).toBe("accept");
  });
});

// Strict mode is what the real start uses; the gate must not double-store.
it("keeps the gate stable under strict mode", async () => {
  localStorage.setItem("ostrilon_disclaimer_accepted", "true");
  await render(
    <StrictMode>
      <AppSettingsProvider>
        <App screens={screens} />
      </AppSettingsProvider>
    </StrictMode>,
  );
  expect(shown()).toBe("chat");
});
