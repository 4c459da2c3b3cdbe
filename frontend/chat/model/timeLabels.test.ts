import { describe, expect, it } from "vitest";
import { clockTimeLabel, colorForId, fullTimeLabel, relativeTimeLabel } from "./timeLabels";

const NOW = Date.parse("2026-06-15T12:00:00Z");
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe("relativeTimeLabel", () => {
  it.each([
    [ago(59), "just now"],
    [ago(60), "1m ago"],
    [ago(23 * 3600 + 59 * 60), "23h ago"],
    [ago(6 * 86400), "6d ago"],
    [ago(-3600), "just now"],
  ])("%s → %s", (time, label) => {
    expect(relativeTimeLabel(time, NOW)).toBe(label);
  });

  it("gives the date alone from seven days on", () => {
    expect(relativeTimeLabel(ago(7 * 86400), NOW)).toBe(new Date(NOW - 7 * 86400_000).toLocaleDateString());
  });
});

describe("unknown times", () => {
  it.each([undefined, null, "", "not a date", "2026-13-45T99:00:00Z"])("%s gives no label", (value) => {
    for (const label of [relativeTimeLabel(value, NOW), clockTimeLabel(value), fullTimeLabel(value)]) {
      expect(label).toBe("");
    }
  });
});

describe("colorForId", () => {
  it.each([
    ["", "hsl(0, 60%, 45%)"],
    ["a", "hsl(97, 67%, 62%)"],
  ])("%j → %s", (id, colour) => {
    expect(colorForId(id)).toBe(colour);
  });

  it("stays in range for a hash that wraps to a negative number", () => {
    expect(colorForId("client_9f8e7d6c5b4a")).toMatch(/^hsl\(\d{1,3}, (6|7|8)\d%, (4|5|6)\d%\)$/);
  });
});
