import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountPanel, EMAIL_UPDATE_ERROR, EMAIL_UPDATED, type AccountPanelProps } from "./AccountPanel";
import { breakableLink, MembersPanel, type MembersPanelProps } from "./MembersPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const find = (selector: string) => container.querySelector(selector) as HTMLElement | null;
const button = (text: string) =>
  Array.from(container.querySelectorAll("button")).find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const flush = () => act(async () => {});

function typeInto(selector: string, value: string) {
  const input = find(selector) as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function account(props: Partial<AccountPanelProps> = {}) {
  const all: AccountPanelProps = {
    open: true,
    user: { id: 1, username: "", email: "ann@example.org", email_verified: false },
    settings: { theme: "dark", useRealUsername: true },
    balance: null,
    onClose: vi.fn(),
    onLogout: vi.fn(),
    onRegister: vi.fn(),
    onVerify: vi.fn(),
    onUnavailableTier: vi.fn(),
    onEmailUpdated: vi.fn(),
    updateSettings: vi.fn(),
    sendEmailChange: vi.fn(async () => ({ ok: true, body: {} })),
    ...props,
  };
  act(() => root.render(<AccountPanel {...all} />));
  return all;
}

describe("account panel", () => {
  it("a user without a name shows User and the e-mail's initial; no balance shows zeros", () => {
    account();
    expect(find(".account-name")?.textContent).toBe("User");
    expect(find(".account-avatar")?.textContent).toBe("A");
    expect(find(".account-balance strong")?.textContent).toBe("0");
    expect(find(".account-totals")?.textContent).toContain("Total spent: 0");
  });

  it("signed out: the register card, no e-mail card and no real-name switch", () => {
    const props = account({ user: null });
    expect(find(".account-name")?.textContent).toBe("Anonymous User");
    expect(find(".email-card")).toBeNull();
    expect(find(".account-switch")).toBeNull();
    act(() => button("Sign Up / Register").click());
    expect(props.onRegister).toHaveBeenCalled();
  });

  it.each([
    ["an answer's error", { ok: false, body: { error: "Address taken" } }, "Address taken"],
    ["an error page", { ok: false, body: "<html>502</html>" }, EMAIL_UPDATE_ERROR],
  ])("a failed change shows %s as an error and stays in edit mode", async (_name, response, text) => {
    const props = account({ sendEmailChange: vi.fn(async () => response) });
    act(() => button("Edit").click());
    typeInto(".email-edit input", "new@example.org");
    act(() => button("Save").click());
    await flush();
    expect(find(".email-status")?.textContent).toBe(text);
    expect(find(".email-status")?.classList.contains("email-status-error")).toBe(true);
    expect(find(".email-edit")).not.toBeNull();
    expect(props.onEmailUpdated).not.toHaveBeenCalled();
  });

  it("a successful change reports the new address; an unchanged one sends nothing", async () => {
    const props = account();
    act(() => button("Edit").click());
    act(() => button("Save").click());
    expect(props.sendEmailChange).not.toHaveBeenCalled();
    expect(find(".email-edit")).toBeNull();
    act(() => button("Edit").click());
    typeInto(".email-edit input", "new@example.org");
    act(() => button("Save").click());
    await flush();
    expect(props.sendEmailChange).toHaveBeenCalledWith("new@example.org");
    expect(props.onEmailUpdated).toHaveBeenCalledWith("new@example.org");
    expect(find(".email-status")?.textContent).toBe(EMAIL_UPDATED);
  });

  it("a locked tier calls the unlock handler", () => {
    const props = account();
    act(() => (find(".tier-locked") as HTMLButtonElement).click());
    expect(props.onUnavailableTier).toHaveBeenCalledWith(expect.objectContaining({ id: "advanced" }));
  });
});

describe("members panel", () => {
  function members(props: Partial<MembersPanelProps> = {}) {
    const all: MembersPanelProps = {
      open: true,
      members: [
        { client_id: "me", nickname: "ann", role: "owner" },
        { client_id: "them", nickname: "bea" },
      ],
      clientId: "me",
      isOwner: true,
      nickname: "ann",
      nicknameLocked: false,
      onClose: vi.fn(),
      onDownload: vi.fn(),
      onKick: vi.fn(),
      onNickname: vi.fn(),
      ...props,
    };
    act(() => root.render(<MembersPanel {...all} />));
    return all;
  }

  it("offers kicking to the owner for others only", () => {
    members();
    expect(container.querySelectorAll(".member-kick")).toHaveLength(1);
    expect(find(".member-kick")?.getAttribute("aria-label")).toBe("Kick bea");
    members({ isOwner: false });
    expect(container.querySelectorAll(".member-kick")).toHaveLength(0);
  });

  it("sends the nickname on Enter, once while a save is under way, and not when locked", async () => {
    let finish: () => void = () => {};
    const onNickname = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    members({ onNickname });
    typeInto(".nickname-field input", "annie");
    const input = find(".nickname-field input") as HTMLInputElement;
    act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(onNickname).toHaveBeenCalledTimes(1);
    expect(onNickname).toHaveBeenCalledWith("annie");
    await act(async () => finish());
    members({ nicknameLocked: true });
    expect((find(".nickname-field input") as HTMLInputElement).disabled).toBe(true);
  });
});

describe("share link", () => {
  it("keeps every character and offers a break only after the address's separators", () => {
    const link = "https://chat.example.test/api/share/ab12-cd34?x=1&y=2";
    act(() => root.render(<code>{breakableLink(link)}</code>));
    const code = find("code")!;
    expect(code.textContent).toBe(link);
    const before = Array.from(code.querySelectorAll("wbr")).map((w) => w.previousSibling?.textContent?.slice(-1));
    expect(new Set(before)).toEqual(new Set(["/", ".", "-", "?", "=", "&"]));
    expect(code.querySelectorAll("wbr")).toHaveLength(12);
  });
});
