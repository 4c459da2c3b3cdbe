import { Icon } from "./Icon";
import "./ui.css";

export interface SpinnerProps {
  /** What is being waited for, for screen readers ("Loading…" when absent). */
  label?: string;
  className?: string;
}

/** A turning circle while something loads. */
export function Spinner({ label = "Loading\u2026", className }: SpinnerProps) {
  return (
    <span className={["ui-spinner", className ?? ""].filter(Boolean).join(" ")} role="status">
      <Icon name="spinner" spin label={label} />
    </span>
  );
}
