import { afterEach, describe, expect, it } from "vitest";
import { agentMaxDepth, agentMaxDepthOf } from "./settings";
import { SETTINGS_KEY } from "../foundation/storageKeys";

describe("agentMaxDepthOf", () => {
  it.each([
    [7, 7],
    ["7", 7],
    [" 12 ", 12],
    [20, 20],
    [2.5, 2],
    ["", 5],
    ["  ", 5],
    [0, 5],
    ["0", 5],
    [-3, 5],
    ["abc", 5],
    ["7abc", 5],
    [Number.NaN, 5],
    [Number.POSITIVE_INFINITY, 5],
    [null, 5],
    [undefined, 5],
    [true, 5],
  ])("reads %j as %i", (value, expected) => {
    expect(agentMaxDepthOf(value)).toBe(expected);
  });
});

describe("agentMaxDepth", () => {
  afterEach(() => localStorage.clear());

  it("reads the stored field's text as its number, and an empty field as the default", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ agentMaxDepth: "9" }));
    expect(agentMaxDepth()).toBe(9);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ agentMaxDepth: "" }));
    expect(agentMaxDepth()).toBe(5);
    localStorage.removeItem(SETTINGS_KEY);
    expect(agentMaxDepth()).toBe(5);
  });
});
