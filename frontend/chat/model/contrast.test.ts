import { describe, expect, it } from "vitest";
import { contrastRatio, DARK_TEXT, LIGHT_TEXT, luminance, parseColor, textColorOn } from "./contrast";
import { roomTheme } from "./rooms";
import { colorForId } from "./timeLabels";

const ratioOf = (text: string, background: string) =>
  contrastRatio(luminance(parseColor(text)!), luminance(parseColor(background)!));

describe("text on identity colours", () => {
  it.each([
    ["#000", [0, 0, 0]],
    ["#FFFFFF", [255, 255, 255]],
    ["#7b68ee", [123, 104, 238]],
    ["hsl(0, 100%, 50%)", [255, 0, 0]],
    ["hsl(120, 100%, 25%)", [0, 127.5, 0]],
    ["hsl(240 100% 50%)", [0, 0, 255]],
    ["hsl(-120, 100%, 50%)", [0, 0, 255]],
    ["hsl(480, 100%, 50%)", [0, 255, 0]],
  ])("reads %s", (text, rgb) => {
    expect(parseColor(text)!.map((c) => Math.round(c * 2) / 2)).toEqual(rgb);
  });

  it.each(["", "red", "rgb(1, 2, 3)", "#12345", "hsl(a, b, c)"])("does not guess at %j and keeps white", (text) => {
    expect(parseColor(text)).toBeNull();
    expect(textColorOn(text)).toBe(LIGHT_TEXT);
  });

  it("picks dark text on light colours and light text on dark ones", () => {
    expect(textColorOn("#ffeb3b")).toBe(DARK_TEXT);
    expect(textColorOn("hsl(60, 80%, 60%)")).toBe(DARK_TEXT);
    expect(textColorOn("#1a1a2e")).toBe(LIGHT_TEXT);
    expect(textColorOn("hsl(240, 70%, 45%)")).toBe(LIGHT_TEXT);
  });

  it("reaches 4.5:1 on the colour of every id and every room accent", () => {
    let seed = 7;
    const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0);
    const ids = Array.from({ length: 2000 }, () => next().toString(36) + next().toString(16));
    ids.push("anonymous", "client-1", "", "ab12cd34ef56");
    const worst = Math.min(
      ...ids.flatMap((id) => {
        const badge = colorForId(id);
        const accent = roomTheme(id).accent;
        return [ratioOf(textColorOn(badge), badge), ratioOf(textColorOn(accent), accent)];
      }),
    );
    expect(worst).toBeGreaterThanOrEqual(4.5);
  });
});
