// Where the keyboard goes on the chat page: into the message input when the page opens (the
// first-run notice just accepted), when another room becomes current, and once the last
// dialog or panel has closed; Escape closes the topmost panel that no dialog already handles.
import { useEffect, useRef, type RefObject } from "react";

export interface ChatFocusOptions {
  /** Moves the focus into the message input. */
  focusInput: () => void;
  room: string | null;
  /** Whether any dialog, panel or the rooms drawer is open. */
  overlayOpen: boolean;
  /**
   * Closes the topmost panel (the members or account panel, else the rooms drawer); answers
   * whether there was one.
   */
  closeTopPanel: () => boolean;
  /** The page's own element: keys pressed elsewhere (a dialog of the app's frame) are not ours. */
  page: RefObject<HTMLElement | null>;
}

/** A focusable element that is shown and enabled (a hidden input cannot take the focus). */
function isHidden(element: HTMLElement): boolean {
  return element.closest("[hidden]") !== null;
}

export function useChatFocus({ focusInput, room, overlayOpen, closeTopPanel, page }: ChatFocusOptions): void {
  const focus = useRef(focusInput);
  focus.current = focusInput;
  const close = useRef(closeTopPanel);
  close.current = closeTopPanel;

  // The page has just opened, or the room changed: the user's next move is to type.
  useEffect(() => {
    focus.current();
  }, [room]);

  // The last overlay went: after the dialog has handed the focus back to its opener, the
  // input takes it, unless the user has meanwhile put it into a field of their own.
  const wasOpen = useRef(overlayOpen);
  useEffect(() => {
    const closed = wasOpen.current && !overlayOpen;
    wasOpen.current = overlayOpen;
    if (!closed) return;
    const timer = setTimeout(() => {
      const active = document.activeElement;
      const typing =
        active instanceof HTMLElement &&
        active.matches("input, textarea, select, [contenteditable=true]") &&
        !isHidden(active);
      if (!typing) focus.current();
    }, 0);
    return () => clearTimeout(timer);
  }, [overlayOpen]);

  // Dialogs close themselves on Escape (and stop the key there); the panels are the page's.
  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector("[role=dialog]")) return;
      const target = event.target;
      if (target instanceof Node && target !== document.body && !page.current?.contains(target)) return;
      if (close.current()) event.preventDefault();
    }
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [page]);
}
