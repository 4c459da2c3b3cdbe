import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Icon } from "./Icon";
import { Spinner } from "./Spinner";
import "./ui.css";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost" | "link";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  /** A Font Awesome icon name shown before the text. */
  icon?: string;
  /** While true the button shows a spinner in place of its icon and cannot be pressed again. */
  busy?: boolean;
  children?: ReactNode;
}

/** The page's button. It never submits a form unless asked to (`type="submit"`). */
export function Button({
  variant = "secondary",
  icon,
  busy = false,
  disabled,
  className,
  type = "button",
  children,
  ...rest
}: ButtonProps) {
  const classes = ["ui-button", `ui-button-${variant}`, className ?? ""].filter(Boolean).join(" ");
  return (
    <button {...rest} type={type} className={classes} disabled={disabled || busy} aria-busy={busy || undefined}>
      {busy ? <Spinner /> : icon ? <Icon name={icon} /> : null}
      {children}
    </button>
  );
}
