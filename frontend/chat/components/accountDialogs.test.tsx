import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppSettingsProvider } from "../../foundation/AppSettingsContext";
import { SETTINGS_KEY } from "../../foundation/storageKeys";
import { pageAuthPort, type AuthPort } from "../accounts/signIn";
import { LoginOverlay } from "./LoginOverlay";
import { SettingsPanel } from "./SettingsPanel";
import { BanPage } from "./BanPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const find = (selector: string) => document.body.querySelector(selector) as HTMLElement | null;
const button = (text: string) =>
  Array.from(document.body.querySelectorAll("button")).find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

function typeInto(selector: string, value: string) {
  const input = find(selector) as HTMLInputElement;
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

function authPort(): AuthPort & { register: ReturnType<typeof vi.fn> } {
  const answer = async () => Response.json({ user: { id: 1 }, token: "t" });
  return { login: vi.fn(answer), register: vi.fn(answer), forgotPassword: vi.fn(answer), store: pageAuthPort.store };
}

const zone = (name: string) => ({ timeZone: () => name, offsetEastMinutes: () => 0 });

describe("LoginOverlay", () => {
  async function openRegister(timeZone: string, port: AuthPort) {
    const onLogin = vi.fn();
    const onClose = vi.fn();
    await act(async () =>
      root.render(
        <LoginOverlay initialMode="register" onLogin={onLogin} onClose={onClose} port={port} zone={zone(timeZone)} />,
      ),
    );
    await act(async () => {
      typeInto("input[name=username]", "ann");
      typeInto("input[name=email]", "ann@example.test");
      typeInto("input[name=password]", "secret1");
    });
    return { onLogin, onClose };
  }

  it("in a European zone asks for a choice before anything is sent, and sends a no as false", async () => {
    const port = authPort();
    const { onLogin, onClose } = await openRegister("Europe/Berlin", port);
    await act(async () => (find("form") as HTMLFormElement).requestSubmit());
    expect(document.body.textContent).toContain("Please choose whether you'd like to receive updates.");
    expect(port.register).not.toHaveBeenCalled();
    const no = Array.from(document.body.querySelectorAll("label")).find((l) => l.textContent?.includes("No thanks"))!;
    await act(async () => (no.querySelector("input") as HTMLInputElement).click());
    await act(async () => (find("form") as HTMLFormElement).requestSubmit());
    expect(port.register.mock.calls[0][0]).toMatchObject({ marketing_opt_in: false });
    expect(onLogin).toHaveBeenCalledWith({ id: 1 });
    expect(onClose).toHaveBeenCalled();
  });

  it("elsewhere offers a ticked box, and its password field asks for a new password", async () => {
    const port = authPort();
    await openRegister("America/New_York", port);
    const box = find("input[type=checkbox]") as HTMLInputElement;
    expect(box.checked).toBe(true);
    expect(find("input[name=password]")?.getAttribute("autocomplete")).toBe("new-password");
    await act(async () => (find("form") as HTMLFormElement).requestSubmit());
    expect(port.register.mock.calls[0][0]).toMatchObject({ marketing_opt_in: true });
  });

  it("a sent reset link lands back on the sign-in form with its green text; the form is shut while sending", async () => {
    let release!: () => void;
    const port: AuthPort = {
      ...authPort(),
      forgotPassword: vi.fn(() => new Promise<Response>((resolve) => (release = () => resolve(Response.json({}))))),
    };
    await act(async () =>
      root.render(<LoginOverlay initialMode="forgot-password" onLogin={vi.fn()} onClose={vi.fn()} port={port} />),
    );
    await act(async () => typeInto("input[name=email]", "ann@example.test"));
    await act(async () => (find("form") as HTMLFormElement).requestSubmit());
    expect((find("fieldset") as HTMLFieldSetElement).disabled).toBe(true);
    expect(button("Please wait...").disabled).toBe(true);
    await act(async () => release());
    expect(find("h2")?.textContent).toBe("Welcome Back");
    expect(find(".ui-notice-success")?.textContent).toBe("If an account exists, a password reset link has been sent.");
    expect(find("input[name=password]")?.getAttribute("autocomplete")).toBe("current-password");
  });
});

describe("SettingsPanel", () => {
  async function open(probe = vi.fn()) {
    const reload = vi.fn();
    const onClose = vi.fn();
    await act(async () =>
      root.render(
        <AppSettingsProvider reload={reload} notify={vi.fn()}>
          <SettingsPanel onClose={onClose} probe={probe} />
        </AppSettingsProvider>,
      ),
    );
    return { reload, onClose };
  }

  it("Cancel leaves the stored settings as they were", async () => {
    const { onClose, reload } = await open();
    await act(async () => typeInto("select[name=backendType]", "openai"));
    expect((find("input[name=apiKey]") as HTMLInputElement).type).toBe("password");
    await act(async () => button("Cancel").click());
    expect(onClose).toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it("saves the whole record with the depth as typed, and signs out before moving to another service", async () => {
    localStorage.setItem("ostrilon_token", "tok");
    localStorage.setItem("user", JSON.stringify({ id: 1 }));
    const { reload } = await open();
    await act(async () => typeInto("select[name=apiEnvironment]", "canary"));
    await act(async () => typeInto("input[name=agentMaxDepth]", "7"));
    await act(async () => (find("form") as HTMLFormElement).requestSubmit());
    const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
    expect(saved).toMatchObject({
      apiEnvironment: "canary",
      agentMaxDepth: "7",
      backendType: "ostrilon",
      theme: "default",
    });
    expect(localStorage.getItem("ostrilon_token")).toBeNull();
    expect(localStorage.getItem("user")).toBeNull();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a probe that throws shows its message in the failure line", async () => {
    await open(vi.fn(async () => Promise.reject(new Error("bridge refused"))));
    await act(async () => typeInto("select[name=backendType]", "ollama"));
    await act(async () => button("Test Connection").click());
    expect(document.body.textContent).toContain("Connection failed: bridge refused");
  });
});

describe("BanPage", () => {
  const quietPort = {
    probeAccount: vi.fn(async () => Response.json({}, { status: 500 })),
    probeJobs: vi.fn(async () => Response.json({}, { status: 500 })),
    reload: vi.fn(),
    guard: { take: () => true },
  };

  it.each([
    [
      { banned_reason: "underage", show_welfare: true },
      "Account Access Restricted",
      ["Need help, or feel unsafe?"],
      false,
    ],
    [
      { has_self_harm: true, banned_reason: "harassment" },
      "We Care About You",
      ["If you're in crisis, please reach out:"],
      true,
    ],
    [{ banned_reason: "spam" }, "Access Restricted", [], true],
    [{ banned_reason: "tos_violation" }, "Terms of Service Violation", [], true],
  ])("%j shows %s", async (record, heading, boxes, offersAppeal) => {
    await act(async () => root.render(<BanPage record={record} clientId="c1" nickname="n" port={quietPort} />));
    expect(find("h1")?.textContent).toBe(heading);
    for (const box of boxes) expect(document.body.textContent).toContain(box);
    expect(Boolean(button("Submit an Appeal →"))).toBe(offersAppeal);
    expect(Boolean(button("Check if my access has been restored"))).toBe(offersAppeal);
  });

  it("after an appeal a new load says so instead of offering another", async () => {
    localStorage.setItem("ostrilon_appeal_submitted_2026-12-01", "true");
    await act(async () => root.render(<BanPage record={{ banned_at: "2026-12-01" }} port={quietPort} />));
    expect(document.body.textContent).toContain("You have already submitted an appeal for this restriction.");
    expect(button("Submit an Appeal →")).toBeUndefined();
  });

  it("an unreadable stored record shows the fallback restriction", async () => {
    localStorage.setItem("ostrilon_ban_info", "{not json");
    await act(async () => root.render(<BanPage port={quietPort} />));
    expect(find("h1")?.textContent).toBe("Terms of Service Violation");
    expect(document.body.textContent).not.toMatch(/NaN|Invalid Date/);
  });
});
