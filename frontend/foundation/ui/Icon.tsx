import "@fortawesome/fontawesome-free/css/fontawesome.min.css";
import "@fortawesome/fontawesome-free/css/solid.min.css";
import "@fortawesome/fontawesome-free/css/regular.min.css";
import "@fortawesome/fontawesome-free/css/brands.min.css";

export type IconFamily = "solid" | "regular" | "brands";

export interface IconProps {
  /** The Font Awesome name without its prefix: "xmark", "comment-dots". */
  name: string;
  family?: IconFamily;
  /** Spins the icon (a loading indicator). */
  spin?: boolean;
  className?: string;
  /** Spoken instead of nothing; without it the icon is decoration and hidden from readers. */
  label?: string;
}

/** A Font Awesome icon. Decorative unless it carries a label. */
export function Icon({ name, family = "solid", spin = false, className, label }: IconProps) {
  const classes = [`fa-${family}`, `fa-${name}`, spin ? "fa-spin" : "", className ?? ""].filter(Boolean).join(" ");
  return label ? <i className={classes} role="img" aria-label={label} /> : <i className={classes} aria-hidden="true" />;
}
