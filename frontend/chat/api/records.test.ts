// Every reader meets any JSON (or none) with a value of its kind.
import { describe, expect, it } from "vitest";
import { jobResultText, readJobStatus, readSubmission, isFinalJobStatus } from "./jobs";
import { readMembersAnswer } from "./members";
import { readMessageList, readMessagesAnswer } from "./messages";
import { readModelTiers } from "./models";
import { createRoomRestriction, readRestriction } from "./restriction";
import { readCreatedRoomId, readJoinIsOwner, readRoomEntry, readServerRooms } from "./rooms";
import { readTokenBalance } from "./tokens";
import { parseRoomId } from "./roomId";

// Shapes a service (or whatever answers in its place) may send.
const ODD_BODIES: unknown[] = [null, undefined, "text", 42, true, [], [1, "x", null], {}, { messages: "no" }];

describe("every reader is total", () => {
  const readers: Array<[string, (body: unknown) => unknown]> = [
    ["readMessageList", readMessageList],
    ["readMessagesAnswer", readMessagesAnswer],
    ["readSubmission", readSubmission],
    ["readJobStatus", readJobStatus],
    ["jobResultText", jobResultText],
    ["readServerRooms", readServerRooms],
    ["readRoomEntry", readRoomEntry],
    ["readMembersAnswer", readMembersAnswer],
    ["readTokenBalance", readTokenBalance],
    ["readModelTiers", readModelTiers],
    ["readCreatedRoomId", readCreatedRoomId],
    ["readJoinIsOwner", readJoinIsOwner],
  ];
  it.each(readers)("%s never throws", (_name, read) => {
    for (const body of ODD_BODIES) expect(() => read(body)).not.toThrow();
  });
});

describe("message lists", () => {
  const message = { role: "user", content: "hi", job_id: "j1", created_at: "2026-05-01T10:00:00.000Z" };
  it.each<[string, unknown, number]>([
    ["a bare array", [message], 1],
    ["an object with messages", { messages: [message], room: { visibility: "unlisted" } }, 1],
    ["an object without messages", { room: {} }, 0],
    ["an array where an object is expected, with junk entries", [message, "x", 3, null, [message]], 1],
    ["a string", "[]", 0],
  ])("%s", (_name, body, count) => {
    expect(readMessageList(body)).toHaveLength(count);
  });

  it("keeps fields of the right kind, numeric ids as text, unknown roles as they are", () => {
    expect(
      readMessageList([{ role: "moderator", content: 5, job_id: 17, created_at: null, client_id: "c", extra: 1 }]),
    ).toEqual([{ role: "moderator", job_id: "17", client_id: "c" }]);
  });

  it("takes the room's facts from an object answer", () => {
    expect(readMessagesAnswer({ messages: [], room: { visibility: "unlisted", model: "economy" } }).room).toEqual({
      visibility: "unlisted",
      model: "economy",
    });
    expect(readMessagesAnswer({ messages: [], room: "x" }).room).toBeUndefined();
  });
});

describe("jobs", () => {
  it.each<[unknown, unknown]>([
    [{ job_id: "j1" }, { id: "j1" }],
    [
      { id: "a", job_id: "b", created_at: "t" },
      { id: "a", createdAt: "t" },
    ],
    [{ id: "", job_id: "b" }, { id: "b" }],
    [{ id: 12 }, { id: "12" }],
    [{}, null],
    [["j1"], null],
  ])("submission %j → %j", (body, expected) => {
    expect(readSubmission(body)).toEqual(expected);
  });

  it.each<[unknown, string]>([
    [{ result: "plain" }, "plain"],
    [{ result: { text_data: "", content: "c", text: "t" } }, "c"],
    [{ result: { output: "o" }, response: "r" }, "o"],
    [{ result: { text_data: 5 }, response: "r" }, "r"],
    [{ result: null, response: { text: "x" } }, ""],
    [{ result: "" }, ""],
    ["not a job", ""],
  ])("jobResultText %j → %j", (job, text) => {
    expect(jobResultText(job)).toBe(text);
  });

  it("reads a status with its numbers clamped and wrong kinds left out", () => {
    expect(readJobStatus({ id: "j", status: "processing", progress: 140, estimated_ms: "soon", runner_id: 3 })).toEqual(
      {
        id: "j",
        status: "processing",
        progress: 100,
        runner_id: "3",
      },
    );
    expect(["completed", "failed", "abandoned", "processing", undefined].map(isFinalJobStatus)).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
  });
});

describe("rooms, members, balance, models", () => {
  it("a room list that is not a list keeps the stored one (null); entries without id go", () => {
    expect(readServerRooms({ rooms: [] })).toBeNull();
    expect(readServerRooms([{ id: "r1", visibility: "unlisted" }, { visibility: "private" }, "r2"])).toEqual([
      { id: "r1", visibility: "unlisted" },
    ]);
  });

  it("a stored room entry reads both time forms", () => {
    expect(readRoomEntry({ id: "r", createdAt: 5, updatedAt: "2026-05-01T10:00:00.000Z", isShared: "yes" })).toEqual({
      id: "r",
      createdAt: 5,
      updatedAt: "2026-05-01T10:00:00.000Z",
      lastMessage: "",
      isShared: false,
    });
  });

  it("a created room's id must be a room id", () => {
    expect([readCreatedRoomId({ id: "abc123" }), readCreatedRoomId({ id: "../x" }), readCreatedRoomId({})]).toEqual([
      "abc123",
      null,
      null,
    ]);
  });

  it("members: junk entries dropped, owner flag only when true", () => {
    expect(
      readMembersAnswer({
        members: [{ client_id: "a", role: "owner" }, { nickname: "x" }, 3],
        is_owner: "true",
        room: { visibility: "unlisted" },
      }),
    ).toEqual({
      members: [{ client_id: "a", role: "owner" }],
      isOwner: false,
      visibility: "unlisted",
    });
  });

  it("balance needs a number; the rest default to 0", () => {
    expect(readTokenBalance({ balance: "100" })).toBeNull();
    expect(readTokenBalance({ balance: 7, granted: 50, daily_grant: null })).toEqual({
      balance: 7,
      granted: 50,
      daily_grant: 0,
      max_balance: 0,
      total_spent: 0,
    });
  });

  it("model tiers keep only ids", () => {
    expect(readModelTiers({ tiers: { advanced: { models: ["glm-5:cloud", 3, ""] }, standard: "x" } })).toEqual({
      advanced: ["glm-5:cloud"],
      standard: [],
      economy: [],
    });
  });
});

describe("restriction answers", () => {
  const record = { banned_reason: "harassment", ban_type: "temporary" };
  it.each<[number, unknown, unknown]>([
    [403, { banned: true, banned_reason: "underage" }, { banned: true, banned_reason: "underage" }],
    [403, { ban_info: record, banned: true }, record],
    [403, { ban_info: record }, record],
    [403, { error: "no access" }, null],
    [403, "banned", null],
    [429, { banned: true }, null],
  ])("%i %j → %j", (status, body, expected) => {
    expect(readRestriction(status, body)).toEqual(expected);
  });

  it("room creation falls back to a record of its own", () => {
    expect(createRoomRestriction("nope")).toEqual({
      banned_reason: "tos_violation",
      ban_type: "temporary",
      reason: "nope",
    });
    expect(createRoomRestriction(null).reason).toBe("Your access has been restricted.");
    expect(createRoomRestriction({ ban_info: record })).toBe(record);
  });
});

describe("room ids from the route, a share link or the join field", () => {
  it.each<[unknown, string | null]>([
    ["abc-DEF_123", "abc-DEF_123"],
    ["  abc  ", "abc"],
    ["a".repeat(64), "a".repeat(64)],
    ["a".repeat(65), null],
    ["../auth/me", null],
    ["abc?x=1", null],
    ["abc def", null],
    ["%2e%2e", null],
    ["", null],
    [42, null],
  ])("%j → %j", (input, expected) => {
    expect(parseRoomId(input)).toBe(expected);
  });
});
