import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyChatCommand, parseChatCommand, type ChatCommand, type LocalChatMessage } from "./chatCommands";

describe("parseChatCommand", () => {
  const cases: [unknown, Pick<ChatCommand, "type" | "args"> | null][] = [
    ["reset", { type: "reset", args: {} }],
    [" ReSeT ", { type: "reset", args: {} }],
    ["reset now", null],
    ["strike", { type: "strike", args: { count: 1 } }],
    ["strike:", { type: "strike", args: { count: 1 } }],
    ["strike 3", { type: "strike", args: { count: 3 } }],
    ["Strike: 3", { type: "strike", args: { count: 3 } }],
    ["STRIKE 4 please", { type: "strike", args: { count: 4 } }],
    ["strike: 2: 9", { type: "strike", args: { count: 2 } }],
    ["strike 0", { type: "strike", args: { count: 1 } }],
    ["strike -2", { type: "strike", args: { count: 1 } }],
    ["strike x", { type: "strike", args: { count: 1 } }],
    ["strikeout", null],
    ["system: be brief", { type: "system", args: { content: "be brief" } }],
    ["system be brief", { type: "system", args: { content: "be brief" } }],
    ["system note: be brief", { type: "system", args: { content: "be brief" } }],
    ["SYSTEM:  Keep Case ", { type: "system", args: { content: "Keep Case" } }],
    ["system", null],
    ["systems check", null],
    ["dnr: remember this", { type: "dnr", args: { content: "remember this" } }],
    ["dnr remember this", { type: "dnr", args: { content: "remember this" } }],
    ["dnr", null],
    ["hello", null],
    ["", null],
    [undefined, null],
    [42, null],
  ];
  it.each(cases)("%j", (message, expected) => {
    const parsed = parseChatCommand(message);
    expect(parsed).toEqual(expected && { ...expected, shortCircuit: true });
  });
});

describe("applyChatCommand", () => {
  type Message = { content: string } | LocalChatMessage;
  let list: Message[];
  const context = (onReset?: () => void) => ({
    messages: list,
    setMessages: (update: (previous: Message[]) => Message[]) => void (list = update(list)),
    onReset,
  });
  const run = (text: string, onReset?: () => void) => applyChatCommand(parseChatCommand(text), context(onReset));

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-04T05:06:07.089Z"));
    list = [{ content: "one" }, { content: "two" }];
  });
  afterEach(() => vi.useRealTimers());

  it("resets through the page's callback", () => {
    const onReset = vi.fn();
    expect(run("reset", onReset)).toEqual({ handled: true, feedback: "(chat log reset)" });
    expect(onReset).toHaveBeenCalledOnce();
    expect(run("reset")).toEqual({ handled: true, feedback: "(chat log reset)" });
    expect(list).toHaveLength(2);
  });

  it.each([
    ["strike", "(last message removed)", ["one"]],
    ["strike 2", "(2 messages removed)", []],
    ["strike 5", "(2 messages removed)", []],
  ])("%s", (text, feedback, left) => {
    expect(run(text)).toEqual({ handled: true, feedback });
    expect(list.map((m) => m.content)).toEqual(left);
  });

  it("names 0 messages when the list is empty", () => {
    list = [];
    expect(run("strike 3")).toEqual({ handled: true, feedback: "(0 messages removed)" });
  });

  it("appends local system and user lines that are never sent", () => {
    expect(run("system: be brief")).toEqual({ handled: true, feedback: "(acknowledged)" });
    expect(run("dnr: remember this")).toEqual({ handled: true, feedback: "(noted, no response)" });
    expect(list.slice(2)).toEqual([
      { role: "system", content: "be brief", createdAt: "2026-03-04T05:06:07.089Z", jobId: "sys-1772600767089" },
      { role: "user", content: "remember this", createdAt: "2026-03-04T05:06:07.089Z", jobId: "dnr-1772600767089" },
    ]);
  });

  it("leaves everything alone for no command", () => {
    expect(applyChatCommand(null, context())).toEqual({ handled: false, feedback: null });
    expect(list).toHaveLength(2);
  });
});
