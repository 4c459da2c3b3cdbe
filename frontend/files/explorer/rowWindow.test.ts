import { describe, expect, it } from "vitest";
import { rowOffsets, rowWindow } from "./rowWindow";

describe("rowWindow", () => {
  // 1,000 rows of 20 px; row 10 is an expanded folder of 200 px.
  const heights = (i: number) => (i === 10 ? 200 : 20);
  const offsets = rowOffsets(1000, heights);
  const total = 999 * 20 + 200;

  it.each([
    // band top, band bottom, overscan, first, end
    ["the top of the list", 0, 100, 0, 0, 5],
    ["a band inside the tall row", 250, 260, 0, 10, 11],
    ["a band across the tall row", 190, 420, 0, 9, 12],
    ["rows cut by both edges", 405, 415, 0, 11, 12],
    ["the list below the visible part", -500, -100, 0, 0, 1],
    ["the list above the visible part", total + 100, total + 500, 0, 999, 1000],
    ["overscan on both sides", 1000, 1100, 100, 36, 51],
    ["the end of the list", total - 50, total, 0, 997, 1000],
  ])("renders the rows of %s", (_, top, bottom, overscan, start, end) => {
    const w = rowWindow(offsets, top, bottom, overscan);
    expect([w.start, w.end]).toEqual([start, end]);
    // The spacers and the rendered rows make up the whole list.
    expect(w.before).toBe(offsets[start]);
    expect(w.before + (offsets[end] - offsets[start]) + w.after).toBe(total);
  });

  it("renders nothing for an empty list", () => {
    expect(rowWindow(rowOffsets(0, heights), 0, 500)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});
