import { act, useState, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { FormField } from "./FormField";
import { Menu } from "./Menu";
import { Notice } from "./Notice";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLDivElement;

async function render(ui: ReactNode) {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(ui));
}

afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  container?.remove();
  document.body.innerHTML = "";
});

const q = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const press = (target: Element, key: string, init: KeyboardEventInit = {}) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
const clickOn = (target: Element) =>
  act(async () => {
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    target.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    target.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });

function Opener({ onClose, children }: { onClose?: () => void; children?: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button id="opener" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Dialog
          title="Settings"
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
        >
          {children ?? (
            <>
              <input id="first" />
              <button id="last">Save</button>
            </>
          )}
        </Dialog>
      )}
    </>
  );
}

describe("Dialog", () => {
  it("takes focus on opening, keeps Tab inside and gives focus back when closed by Escape", async () => {
    await render(<Opener />);
    const opener = q("#opener")!;
    opener.focus();
    await act(async () => opener.click());
    const dialog = q('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("Settings");
    // The content's first control, not the close button before it.
    expect(document.activeElement).toBe(q("#first"));

    q("#last")!.focus();
    await press(q("#last")!, "Tab");
    expect(document.activeElement).toBe(q('button[aria-label="Close"]'));
    await press(document.activeElement!, "Tab", { shiftKey: true });
    expect(document.activeElement).toBe(q("#last"));

    await press(document.activeElement!, "Escape");
    expect(q('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["a click on the dimmed layer", () => q(".ui-dialog-overlay")!, 1],
    ["a click inside the box", () => q("#first")!, 0],
    ["the close button", () => q('button[aria-label="Close"]')!, 1],
  ])("on %s calls onClose %s time(s)", async (_what, target, calls) => {
    const onClose = vi.fn();
    await render(<Opener onClose={onClose} />);
    await act(async () => q("#opener")!.click());
    await clickOn(target());
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  it("without onClose ignores Escape and the layer and shows no close button", async () => {
    await render(
      <Dialog label="Notice">
        <button id="accept">Accept</button>
      </Dialog>,
    );
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("Notice");
    expect(q('button[aria-label="Close"]')).toBeNull();
    expect(document.activeElement).toBe(q("#accept"));
    await press(q("#accept")!, "Escape");
    await clickOn(q(".ui-dialog-overlay")!);
    expect(q('[role="dialog"]')).not.toBeNull();
  });

  it("lets only the innermost of two dialogs close on Escape", async () => {
    const outer = vi.fn();
    const inner = vi.fn();
    await render(
      <Dialog title="Outer" onClose={outer}>
        <Dialog title="Inner" onClose={inner}>
          <button id="inside">ok</button>
        </Dialog>
      </Dialog>,
    );
    await press(q("#inside")!, "Escape");
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("Menu", () => {
  const items = (picked: string[]) => [
    { label: "Profile", onSelect: () => picked.push("Profile") },
    { label: "Disabled", onSelect: () => picked.push("Disabled"), disabled: true },
    { label: "Sign out", onSelect: () => picked.push("Sign out"), danger: true },
  ];

  it("opens on its button, moves with the arrow keys over enabled items and picks with a click", async () => {
    const picked: string[] = [];
    await render(<Menu trigger="Account" items={items(picked)} />);
    const trigger = q<HTMLButtonElement>(".ui-menu-trigger")!;
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    await act(async () => trigger.click());
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement?.textContent).toBe("Profile");
    await press(document.activeElement!, "ArrowDown");
    expect(document.activeElement?.textContent).toBe("Sign out");
    await press(document.activeElement!, "ArrowDown");
    expect(document.activeElement?.textContent).toBe("Profile");
    await press(document.activeElement!, "ArrowUp");
    await act(async () => (document.activeElement as HTMLElement).click());
    expect(picked).toEqual(["Sign out"]);
    expect(q('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("closes without picking on Escape and on a press outside", async () => {
    const picked: string[] = [];
    await render(
      <>
        <p id="elsewhere">text</p>
        <Menu trigger="Account" items={items(picked)} />
      </>,
    );
    const trigger = q<HTMLButtonElement>(".ui-menu-trigger")!;
    await act(async () => trigger.click());
    await press(document.activeElement!, "Escape");
    expect(q('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
    await act(async () => trigger.click());
    await clickOn(q("#elsewhere")!);
    expect(q('[role="menu"]')).toBeNull();
    expect(picked).toEqual([]);
  });
});

describe("Button and Notice", () => {
  it("a busy button cannot be pressed and says so", async () => {
    const onClick = vi.fn();
    await render(
      <Button busy onClick={onClick}>
        Send
      </Button>,
    );
    const button = q<HTMLButtonElement>("button")!;
    expect(button.type).toBe("button");
    expect(button.disabled).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(q('[role="status"] [aria-label="Loading\u2026"]')).not.toBeNull();
  });

  it.each([
    ["error", "alert"],
    ["warning", "alert"],
    ["info", "status"],
    ["success", "status"],
  ] as const)("a notice of kind %s has role %s", async (kind, role) => {
    const onDismiss = vi.fn();
    await render(
      <Notice kind={kind} onDismiss={onDismiss}>
        Saved
      </Notice>,
    );
    expect(q(".ui-notice")?.getAttribute("role")).toBe(role);
    await act(async () => q<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click());
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe("FormField", () => {
  const described = (control: Element) =>
    (control.getAttribute("aria-describedby") ?? "")
      .split(" ")
      .filter(Boolean)
      .map((id) => document.getElementById(id)?.textContent);

  it("ties each label to its own control and hands the control its props", async () => {
    await render(
      <form>
        <FormField label="Name" name="name" required value="Ann" onChange={() => {}} />
        <FormField label="Message" multiline name="message" rows={5} required value="Hi" onChange={() => {}} />
      </form>,
    );
    // Two fields on one screen never share an id, or a label would name the other control.
    for (const [selector, label, value] of [
      ["input[name=name]", "Name", "Ann"],
      ["textarea[name=message]", "Message", "Hi"],
    ]) {
      const control = q<HTMLInputElement>(selector)!;
      expect(Array.from(control.labels ?? []).map((l) => l.textContent)).toEqual([label]);
      expect(control.required).toBe(true);
      expect(control.value).toBe(value);
      expect(control.hasAttribute("aria-invalid")).toBe(false);
      expect(control.hasAttribute("aria-describedby")).toBe(false);
    }
    expect(q<HTMLTextAreaElement>("textarea")!.rows).toBe(5);
  });

  it("reads the hint and the error with the control and marks it invalid only for an error", async () => {
    await render(
      <>
        <p id="outside">Shown above</p>
        <FormField label="Password" name="password" aria-describedby="outside" hint="At least 6 characters" />
        <FormField label="Message" name="message" multiline hint="Markdown works" error="Write something first" />
      </>,
    );
    const password = q("input[name=password]")!;
    expect(described(password)).toEqual(["Shown above", "At least 6 characters"]);
    expect(password.hasAttribute("aria-invalid")).toBe(false);
    const message = q("textarea[name=message]")!;
    expect(described(message)).toEqual(["Markdown works", "Write something first"]);
    expect(message.getAttribute("aria-invalid")).toBe("true");
    expect(q(".ui-field-error")!.textContent).toBe("Write something first");
  });

  it("shows a disabled field and keeps a hidden label for screen readers", async () => {
    await render(<FormField label="Send Feedback" hideLabel multiline name="message" disabled className="own" />);
    const control = q<HTMLTextAreaElement>("textarea[name=message]")!;
    expect(control.disabled).toBe(true);
    expect(control.closest(".ui-field")!.className).toBe("ui-field ui-field-disabled own");
    const label = control.labels![0];
    expect(label.textContent).toBe("Send Feedback");
    expect(label.classList.contains("ui-visually-hidden")).toBe(true);
  });
});
