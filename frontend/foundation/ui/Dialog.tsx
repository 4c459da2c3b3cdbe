import { useEffect, useId, useRef, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { Icon } from "./Icon";
import "./ui.css";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusablesIn(element: HTMLElement): HTMLElement[] {
  return Array.from(element.querySelectorAll<HTMLElement>(FOCUSABLE));
}

export interface DialogProps {
  /** The visible heading; the dialog is named by it. */
  title?: ReactNode;
  /** The dialog's name when it has no visible heading. */
  label?: string;
  /**
   * Called on Escape, on a click on the dimmed layer outside the box, and by the
   * close button. Without it the dialog can only be left through its own content
   * (a notice that must be accepted, say).
   */
  onClose?: () => void;
  /** Whether a click on the dimmed layer closes the dialog (default: yes, when it can close). */
  closeOnOverlayClick?: boolean;
  /** Whether the box has a close button "×" in its header (default: yes, when it can close). */
  closeButton?: boolean;
  /** The element focused on opening; by default the first control of the content. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Extra classes of the box and of the dimmed layer, for a screen's own look. */
  className?: string;
  overlayClassName?: string;
  children?: ReactNode;
}

/**
 * A modal dialog over a dimmed layer. Focus moves into it when it opens, Tab
 * and Shift+Tab stay inside it, Escape closes it, and focus goes back to where
 * it was once it is gone. Show it by rendering it; hide it by not rendering it.
 */
export function Dialog({
  title,
  label,
  onClose,
  closeOnOverlayClick = true,
  closeButton = true,
  initialFocus,
  className,
  overlayClassName,
  children,
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const pressedOnOverlay = useRef(false);
  const titleId = useId();

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = box.current;
    if (element) {
      // The content's first control before the header's close button: opening a form
      // should put the cursor in it, not on the way out.
      const inBody = body.current ? focusablesIn(body.current)[0] : undefined;
      const target = initialFocus?.current ?? inBody ?? focusablesIn(element)[0] ?? element;
      target.focus();
    }
    return () => {
      // Back to the control that opened the dialog, unless it went away meanwhile.
      if (before && before.isConnected) before.focus();
    };
    // Focus moves on opening only, not on every render.
  }, []);

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    if (event.key === "Escape" && onClose) {
      // The innermost dialog takes the key; one outside it stays open.
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "Tab" || !box.current) return;
    const focusables = focusablesIn(box.current);
    if (focusables.length === 0) {
      event.preventDefault();
      return;
    }
    const first = focusables[0];
    const last = focusables[focusables.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === box.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  }

  // Only a press that both starts and ends on the layer closes: a text selection
  // dragged out of the box must not.
  const overlayCloses = Boolean(onClose) && closeOnOverlayClick;
  function onOverlayMouseDown(event: MouseEvent<HTMLDivElement>) {
    pressedOnOverlay.current = event.target === event.currentTarget;
  }
  function onOverlayClick(event: MouseEvent<HTMLDivElement>) {
    if (overlayCloses && pressedOnOverlay.current && event.target === event.currentTarget) onClose?.();
    pressedOnOverlay.current = false;
  }

  return createPortal(
    <div
      className={["ui-dialog-overlay", overlayClassName ?? ""].filter(Boolean).join(" ")}
      onMouseDown={onOverlayMouseDown}
      onClick={onOverlayClick}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        aria-label={title ? undefined : label}
        tabIndex={-1}
        className={["ui-dialog", className ?? ""].filter(Boolean).join(" ")}
        onKeyDown={onKeyDown}
      >
        {(title || (onClose && closeButton)) && (
          <div className="ui-dialog-header">
            {title && (
              <h2 id={titleId} className="ui-dialog-title">
                {title}
              </h2>
            )}
            {onClose && closeButton && (
              <button type="button" className="ui-dialog-close" aria-label="Close" onClick={onClose}>
                <Icon name="xmark" />
              </button>
            )}
          </div>
        )}
        <div ref={body} className="ui-dialog-body">
          {children}
        </div>
      </div>
    </div>,
    document.body,
  );
}
