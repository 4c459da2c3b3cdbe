import type { ReactNode } from "react";
import { Icon } from "./Icon";
import "./ui.css";

export type NoticeKind = "info" | "success" | "warning" | "error";

const ICONS: Record<NoticeKind, string> = {
  info: "circle-info",
  success: "circle-check",
  warning: "triangle-exclamation",
  error: "circle-exclamation",
};

export interface NoticeProps {
  kind?: NoticeKind;
  children: ReactNode;
  /** Offers a close button when given. */
  onDismiss?: () => void;
  className?: string;
}

/**
 * A line of news in the flow of a screen. Errors and warnings interrupt a
 * screen reader (role "alert"); the others wait their turn (role "status").
 */
export function Notice({ kind = "info", children, onDismiss, className }: NoticeProps) {
  const urgent = kind === "error" || kind === "warning";
  return (
    <div
      className={["ui-notice", `ui-notice-${kind}`, className ?? ""].filter(Boolean).join(" ")}
      role={urgent ? "alert" : "status"}
    >
      <Icon name={ICONS[kind]} />
      <div className="ui-notice-text">{children}</div>
      {onDismiss && (
        <button type="button" className="ui-notice-dismiss" aria-label="Dismiss" onClick={onDismiss}>
          <Icon name="xmark" />
        </button>
      )}
    </div>
  );
}
