// The three palettes of the page. The main style sheet carries the dark one
// as the root element's defaults, so the page is dark before any script runs.

export const THEME_VARIABLES = [
  "--bg-color",
  "--surface-color",
  "--surface-hover",
  "--border-color",
  "--text-primary",
  "--text-secondary",
  "--accent-primary",
  "--accent-hover",
  "--glow-color",
] as const;

type Palette = Record<(typeof THEME_VARIABLES)[number], string>;

export const DARK_PALETTE: Palette = {
  "--bg-color": "#0f1016",
  "--surface-color": "rgba(255, 255, 255, 0.03)",
  "--surface-hover": "rgba(255, 255, 255, 0.06)",
  "--border-color": "rgba(255, 255, 255, 0.08)",
  "--text-primary": "#f2f2f2",
  "--text-secondary": "#8a8f98",
  "--accent-primary": "#7b68ee",
  "--accent-hover": "#9370db",
  "--glow-color": "rgba(123, 104, 238, 0.15)",
};

export const CLASSIC_PALETTE: Palette = {
  "--bg-color": "#1a1a2e",
  "--surface-color": "#2d2d44",
  "--surface-hover": "#3d3d5c",
  "--border-color": "#333333",
  "--text-primary": "#eaeaea",
  "--text-secondary": "#888888",
  "--accent-primary": "#7b68ee",
  "--accent-hover": "#6a5acd",
  "--glow-color": "rgba(123, 104, 238, 0.15)",
};

export const LIGHT_PALETTE: Palette = {
  "--bg-color": "#f9fafb",
  "--surface-color": "#ffffff",
  "--surface-hover": "#f3f4f6",
  "--border-color": "#d1d5db",
  "--text-primary": "#111827",
  "--text-secondary": "#374151",
  "--accent-primary": "#5a48ce",
  "--accent-hover": "#4838a3",
  "--glow-color": "rgba(90, 72, 206, 0.15)",
};

/** "default", "dark" and every unknown name are the dark theme. */
export function paletteFor(theme: string): Palette {
  if (theme === "classic") return CLASSIC_PALETTE;
  if (theme === "light") return LIGHT_PALETTE;
  return DARK_PALETTE;
}

export const NO_BACKDROP_CLASS = "no-backdrop-filter";

type Supports = (property: string, value: string) => boolean;

/**
 * Consoles' browsers draw blurred translucent surfaces badly or not at all,
 * and an engine without backdrop filters leaves them unreadable; both get
 * opaque surfaces instead.
 */
export function needsOpaqueSurfaces(userAgent: string, supports: Supports | undefined): boolean {
  if (/nintendo|playstation|xbox/i.test(userAgent)) return true;
  if (typeof supports !== "function") return true;
  return !(supports("backdrop-filter", "blur(1px)") || supports("-webkit-backdrop-filter", "blur(1px)"));
}

export interface ThemeEnvironment {
  root: HTMLElement;
  userAgent: string;
  supports: Supports | undefined;
}

function currentEnvironment(): ThemeEnvironment {
  const css = (globalThis as { CSS?: { supports?: Supports } }).CSS;
  return {
    root: document.documentElement,
    userAgent: navigator.userAgent,
    supports: typeof css?.supports === "function" ? (p, v) => css.supports!(p, v) : undefined,
  };
}

export function applyTheme(theme: string, env: ThemeEnvironment = currentEnvironment()): void {
  const { root } = env;
  root.setAttribute("data-theme", theme || "dark");
  root.classList.toggle(NO_BACKDROP_CLASS, needsOpaqueSurfaces(env.userAgent, env.supports));
  const palette = paletteFor(theme);
  for (const name of THEME_VARIABLES) root.style.setProperty(name, palette[name]);
}
