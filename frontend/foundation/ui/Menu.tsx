import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Icon } from "./Icon";
import "./ui.css";

export interface MenuItem {
  label: string;
  onSelect: () => void;
  /** A Font Awesome icon name shown before the label. */
  icon?: string;
  disabled?: boolean;
  /** Drawn as a destructive choice (delete, sign out). */
  danger?: boolean;
}

export interface MenuProps {
  /** What the button that opens the menu shows. */
  trigger: ReactNode;
  /** The button's name when its content is only an icon. */
  label?: string;
  /** The button's tooltip. */
  title?: string;
  items: readonly MenuItem[];
  /** The menu opens below the button, aligned to its left or right edge. */
  align?: "left" | "right";
  className?: string;
}

/**
 * A button that opens a list of choices. Arrow keys move between them, Enter
 * or a click picks one, and Escape, Tab or a click elsewhere closes the list.
 */
export function Menu({ trigger, label, title, items, align = "left", className }: MenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const menuId = useId();

  const entries = () => Array.from(list.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? []);

  useEffect(() => {
    if (!open) return;
    entries()[0]?.focus();
    const onPointer = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    return () => document.removeEventListener("mousedown", onPointer);
  }, [open]);

  function close(returnFocus: boolean) {
    setOpen(false);
    if (returnFocus) button.current?.focus();
  }

  function onListKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    const all = entries();
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === "Escape") {
      event.stopPropagation();
      close(true);
    } else if (event.key === "Tab") {
      close(false);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (all.length === 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      all[(at + step + all.length) % all.length].focus();
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      all[event.key === "Home" ? 0 : all.length - 1]?.focus();
    }
  }

  return (
    <div ref={root} className={["ui-menu", className ?? ""].filter(Boolean).join(" ")}>
      <button
        ref={button}
        type="button"
        className="ui-menu-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-label={label}
        title={title}
        onClick={() => setOpen((now) => !now)}
      >
        {trigger}
      </button>
      {open && (
        <div ref={list} id={menuId} role="menu" className={`ui-menu-list ui-menu-${align}`} onKeyDown={onListKeyDown}>
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className={item.danger ? "ui-menu-item ui-menu-item-danger" : "ui-menu-item"}
              disabled={item.disabled}
              onClick={() => {
                close(true);
                item.onSelect();
              }}
            >
              {item.icon && <Icon name={item.icon} />}
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
