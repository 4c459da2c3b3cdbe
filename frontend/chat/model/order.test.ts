import { describe, expect, it } from "vitest";
import type { ChatMessage } from "./chatMessage";
import { mergeMessageLists, orderMessagesByJob } from "./order";

const at = (hhmm: string) => `2026-05-01T${hhmm}:00.000Z`;
const msg = (role: string, jobId: string | undefined, time?: string, content = ""): ChatMessage => ({
  role,
  content: content || `${role}-${jobId ?? "none"}`,
  ...(jobId === undefined ? {} : { jobId }),
  ...(time === undefined ? {} : { createdAt: time }),
});
const names = (list: ChatMessage[]) => list.map((m) => m.content);

describe("orderMessagesByJob", () => {
  it.each<[string, ChatMessage[], string[]]>([
    [
      "a job is timed by its reply, not by its earlier question",
      [msg("user", "7", at("09:58")), msg("assistant", "7", at("10:01")), msg("user", "8", at("09:59"))],
      ["user-8", "user-7", "assistant-7"],
    ],
    [
      "inside a job: user, system, assistant, error, whatever the times; equal roles keep their order",
      [
        msg("error", "1", at("10:00")),
        msg("assistant", "1", at("10:00"), "a1"),
        msg("system", "1", at("09:00")),
        msg("assistant", "1", at("09:00"), "a2"),
        msg("user", "1", at("11:00")),
        msg("moderator", "1", at("08:00")),
      ],
      ["user-1", "system-1", "a1", "a2", "error-1", "moderator-1"],
    ],
    [
      "an untimed message without a job keeps its slot while the timed ones are re-sorted around it",
      [msg("user", "b", at("10:05")), msg("system", undefined), msg("user", "a", at("10:00"))],
      ["user-a", "system-none", "user-b"],
    ],
    [
      "a reply without a usable time lends the group the time of its first timed message",
      [
        msg("user", "x", at("10:10")),
        msg("user", "y", at("10:00")),
        msg("assistant", "y", "not a date"),
        msg("user", "y", at("10:20")),
      ],
      ["user-y", "user-y", "assistant-y", "user-x"],
    ],
    [
      "equal times keep their first appearance",
      [msg("user", "p", at("10:00")), msg("user", "q", at("10:00")), msg("user", "o", at("09:00"))],
      ["user-o", "user-p", "user-q"],
    ],
    [
      "a role named like an object's own property ranks as any unknown role",
      [msg("constructor", "1", at("10:00")), msg("error", "1", at("10:00")), msg("toString", "1", at("10:00"))],
      ["error-1", "constructor-1", "toString-1"],
    ],
    ["an empty job id is no job", [msg("user", "", at("10:01")), msg("user", "", at("10:00"))], ["user-", "user-"]],
  ])("%s", (_name, input, expected) => {
    const before = [...input];
    const out = orderMessagesByJob(input);
    expect(names(out)).toEqual(expected);
    expect(input).toEqual(before);
    expect(new Set(out)).toEqual(new Set(input));
  });

  it("orders equal-time messages without jobs by appearance", () => {
    const list = [msg("user", undefined, at("10:00"), "first"), msg("user", undefined, at("10:00"), "second")];
    expect(names(orderMessagesByJob(list))).toEqual(["first", "second"]);
  });
});

describe("mergeMessageLists", () => {
  const user7 = { ...msg("user", "7", at("09:58")), status: "processing" };
  const reply7 = { ...msg("assistant", "7", at("10:01"), "old"), status: "processing", nickname: "Bot" };

  it("an incoming reply overlays the one already shown, field by field", () => {
    const out = mergeMessageLists(
      [user7, reply7],
      [{ role: "assistant", jobId: "7", content: "new", status: "completed" }],
    );
    expect(out).toHaveLength(2);
    expect(out[1]).toEqual({ ...reply7, content: "new", status: "completed" });
  });

  it("an incoming reply is added after its job's question", () => {
    const out = mergeMessageLists([user7, msg("user", "9", at("12:00"))], [msg("assistant", "7", at("10:01"))]);
    expect(names(out)).toEqual(["user-7", "assistant-7", "user-9"]);
  });

  it("the later of two incoming messages with one key wins", () => {
    const out = mergeMessageLists(
      [],
      [msg("assistant", "7", at("10:00"), "a"), msg("assistant", "7", at("10:00"), "b")],
    );
    expect(names(out)).toEqual(["b"]);
  });

  it("a message without a job id is always added, even a copy of one shown", () => {
    const note = msg("system", undefined, at("10:00"), "note");
    expect(mergeMessageLists([note], [{ ...note }])).toHaveLength(2);
  });

  it("an empty incoming list orders the current one; unchanged messages keep their identity", () => {
    const current = [msg("user", "b", at("10:05")), msg("user", "a", at("10:00"))];
    expect(mergeMessageLists(current, [])).toEqual(orderMessagesByJob(current));
    const same = mergeMessageLists(
      [user7, reply7],
      [{ role: "assistant", jobId: "7", content: "old", status: undefined }],
    );
    expect(same[1]).toBe(reply7);
  });
});
