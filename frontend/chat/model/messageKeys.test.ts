import { describe, expect, it } from "vitest";
import type { ChatMessage } from "./chatMessage";
import { stableKeys, type KeyedList } from "./messageKeys";

const line = (role: string, content: string, jobId: string): ChatMessage => ({ role, content, jobId });

describe("stable keys", () => {
  it("stay unique through lines that share a job id, and a struck line's key goes with it", () => {
    // "system: be brief" and its feedback are made in the same millisecond: one local id.
    const base = [line("user", "one", "j1"), line("assistant", "r1", "j1"), line("user", "two", "j2")];
    const steps: ChatMessage[][] = [
      [...base, line("system", "(last message removed)", "sys-100")],
      [...base, line("system", "(last message removed)", "sys-100"), line("system", "be brief", "sys-200")],
    ];
    steps.push([...steps[1], line("system", "(acknowledged)", "sys-200")]);
    steps.push([
      ...steps[2],
      line("user", "remember this", "dnr-300"),
      line("system", "(noted, no response)", "sys-300"),
    ]);
    steps.push([...base, line("system", "(5 messages removed)", "sys-400")]);
    let previous: KeyedList | null = null;
    for (const messages of steps) {
      const keys = stableKeys(previous, messages, "me");
      expect(new Set(keys).size).toBe(keys.length);
      previous = { messages, keys };
    }
  });
});
