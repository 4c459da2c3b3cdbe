import { describe, expect, it } from "vitest";
import {
  applyTheme,
  CLASSIC_PALETTE,
  DARK_PALETTE,
  LIGHT_PALETTE,
  needsOpaqueSurfaces,
  NO_BACKDROP_CLASS,
  THEME_VARIABLES,
} from "./theme";

const supportsAll = () => true;
const supportsWebkitOnly = (property: string) => property === "-webkit-backdrop-filter";

describe("applyTheme", () => {
  it.each([
    ["light", "light", LIGHT_PALETTE],
    ["classic", "classic", CLASSIC_PALETTE],
    ["default", "default", DARK_PALETTE],
    ["dark", "dark", DARK_PALETTE],
    ["", "dark", DARK_PALETTE],
    ["weird", "weird", DARK_PALETTE],
  ])("theme %j sets data-theme %j and its palette", (theme, attribute, palette) => {
    const root = document.createElement("html");
    applyTheme(theme, { root, userAgent: "WebKit", supports: supportsAll });
    expect(root.getAttribute("data-theme")).toBe(attribute);
    for (const name of THEME_VARIABLES) expect(root.style.getPropertyValue(name)).toBe(palette[name]);
    expect(root.classList.contains(NO_BACKDROP_CLASS)).toBe(false);
  });

  it("switches every variable when the theme changes back", () => {
    const root = document.createElement("html");
    const env = { root, userAgent: "WebKit", supports: supportsAll };
    applyTheme("light", env);
    applyTheme("default", env);
    expect(root.style.getPropertyValue("--bg-color")).toBe(DARK_PALETTE["--bg-color"]);
    expect(root.style.getPropertyValue("--accent-hover")).toBe(DARK_PALETTE["--accent-hover"]);
  });

  it("adds and removes the opaque-surface class", () => {
    const root = document.createElement("html");
    applyTheme("light", { root, userAgent: "WebKit", supports: undefined });
    expect(root.classList.contains(NO_BACKDROP_CLASS)).toBe(true);
    applyTheme("light", { root, userAgent: "WebKit", supports: supportsAll });
    expect(root.classList.contains(NO_BACKDROP_CLASS)).toBe(false);
  });
});

describe("needsOpaqueSurfaces", () => {
  it.each([
    ["a capable engine", "Mozilla/5.0 AppleWebKit", supportsAll, false],
    ["an engine with only the prefixed filter", "AppleWebKit", supportsWebkitOnly, false],
    ["an engine without backdrop filters", "AppleWebKit", () => false, true],
    ["no way to ask the style engine", "AppleWebKit", undefined, true],
    ["a games console", "Mozilla/5.0 (Nintendo Switch; WifiWebAuthApplet)", supportsAll, true],
    ["a console, in capitals", "XBOX One", supportsAll, true],
    ["a console, in lower case", "playstation 5", supportsAll, true],
  ])("%s: %s", (_name, userAgent, supports, expected) => {
    expect(needsOpaqueSurfaces(userAgent, supports)).toBe(expected);
  });
});
