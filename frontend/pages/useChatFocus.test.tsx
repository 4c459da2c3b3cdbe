import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatFocus } from "./useChatFocus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  document.body.replaceChildren();
  vi.useRealTimers();
});

interface Props {
  room: string | null;
  overlayOpen?: boolean;
  closeTopPanel?: () => boolean;
}

function Page({ room, overlayOpen = false, closeTopPanel = () => false }: Props) {
  const page = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  useChatFocus({ focusInput: () => field.current?.focus(), room, overlayOpen, closeTopPanel, page });
  return (
    <div ref={page}>
      <textarea ref={field} aria-label="message" />
      <input aria-label="join" />
      <button type="button">opener</button>
    </div>
  );
}

const el = (label: string) => container.querySelector(`[aria-label=${label}]`) as HTMLElement;
const message = () => container.querySelector("textarea") as HTMLTextAreaElement;
const render = (props: Props) => act(() => root.render(<Page {...props} />));
const escape = (target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  });

describe("the chat page's focus", () => {
  it("goes to the message input when the page opens and whenever the room changes", () => {
    render({ room: null });
    expect(document.activeElement).toBe(message());
    container.querySelector("button")!.focus();
    render({ room: "r1" });
    expect(document.activeElement).toBe(message());
    container.querySelector("button")!.focus();
    render({ room: "r1" });
    expect(document.activeElement).not.toBe(message());
  });

  it.each([
    ["the opener button", () => container.querySelector("button")!, true],
    ["nothing (the body)", () => document.body, true],
    ["another field of the page", () => el("join"), false],
  ])("returns to the input after the last overlay closes, when the focus is on %s", (_, where, moves) => {
    render({ room: "r1", overlayOpen: true });
    const target = where();
    if (target === document.body) (document.activeElement as HTMLElement | null)?.blur();
    else target.focus();
    render({ room: "r1", overlayOpen: false });
    act(() => vi.runAllTimers());
    expect(document.activeElement === message()).toBe(moves);
  });

  it("closes the topmost panel on Escape, but leaves the key to an open dialog", () => {
    const closeTopPanel = vi.fn(() => true);
    render({ room: "r1", overlayOpen: true, closeTopPanel });
    escape();
    escape(message());
    expect(closeTopPanel).toHaveBeenCalledTimes(2);

    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    document.body.append(dialog);
    escape();
    expect(closeTopPanel).toHaveBeenCalledTimes(2);
    dialog.remove();

    // A key pressed in another part of the window is not the page's.
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    escape(elsewhere);
    expect(closeTopPanel).toHaveBeenCalledTimes(2);
  });
});
