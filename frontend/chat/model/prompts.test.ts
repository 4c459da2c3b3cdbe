import { describe, expect, it } from "vitest";
import { PROMPT_TEMPLATES, suggestPrompts } from "./prompts";

const PAIRS = ["React and Vue", "JavaScript and TypeScript", "SQL and NoSQL", "a library and a framework"];

describe("suggestPrompts", () => {
  it("gives the asked number of different prompts with every placeholder filled", () => {
    for (let run = 0; run < 50; run++) {
      const prompts = suggestPrompts(3);
      expect(prompts).toHaveLength(3);
      expect(new Set(prompts).size).toBe(3);
      for (const text of prompts) expect(text).not.toMatch(/[{}]/);
    }
    expect(suggestPrompts(20)).toHaveLength(PROMPT_TEMPLATES.length);
  });

  it("fills each slot from its own list", () => {
    // A middle draw keeps the templates' order and takes each list's middle word.
    expect(suggestPrompts(4, () => 0.5)).toEqual([
      "Help me brainstorm ideas for a side project",
      "What are some surprising things about human psychology?",
      "Explain economics like I'm someone from 1900",
      "What's the difference between SQL and NoSQL?",
    ]);
  });

  it("names exactly one whole pair in the difference template", () => {
    const named = Array.from({ length: 60 }, () => suggestPrompts(8))
      .flat()
      .filter((text) => text.startsWith("What's the difference"));
    expect(named.length).toBeGreaterThan(0);
    for (const text of named) {
      expect(PAIRS.filter((pair) => text === `What's the difference between ${pair}?`)).toHaveLength(1);
    }
  });
});
