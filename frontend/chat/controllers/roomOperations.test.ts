import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DELETE_FAILED,
  DELETE_NOT_OWNER,
  KICK_FAILED,
  KICK_TEXT_CAP,
  MAKE_PRIVATE_FAILED,
  ROOM_GONE_NOTICE,
  SWITCH_FAILED_NOTICE,
  kickFailureText,
} from "./chatSession";
import { makeHarness, serviceTime, settle, type Harness } from "./testing/fakeChat";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 4, 1, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

async function withOpenRoom(): Promise<{ h: Harness; room: string }> {
  const h = makeHarness();
  h.controller.start();
  await settle();
  const room = (await h.controller.createRoom()) as string;
  await settle();
  return { h, room };
}

/** A room of `count` messages, one job each, a second apart, opened with its newest page. */
async function roomWithHistory(count: number) {
  const { h, room } = await withOpenRoom();
  for (let i = 0; i < count; i++) {
    h.fake.post(room, {
      role: "user",
      content: `m${i}`,
      job_id: `job${i}`,
      created_at: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
    });
  }
  await h.controller.loadRoomHistory(room);
  await settle();
  return { h, room };
}

describe("older messages", () => {
  it("adds the page before the oldest shown, and a short page ends the history", async () => {
    const { h } = await roomWithHistory(62);
    expect(h.controller.state.messages).toHaveLength(50);
    expect(h.controller.state.hasMoreHistory).toBe(true);
    await h.controller.loadOlderMessages();
    const contents = h.controller.state.messages.map((m) => m.content);
    expect(contents).toHaveLength(62);
    expect(contents.slice(0, 3)).toEqual(["m0", "m1", "m2"]);
    expect(h.controller.state.hasMoreHistory).toBe(false);
  });

  it.each([
    ["a 500", { status: 500, body: { error: "boom" } }],
    ["an HTML page", { status: 200, body: "<html>gateway</html>" }],
    ["a dropped connection", { drop: true }],
  ])("treats %s as a failure: the history is kept and the button stays", async (_name, failure) => {
    const { h } = await roomWithHistory(55);
    const before = h.controller.state.messages;
    h.fake.inject("messages", { ...failure, once: true });
    await h.controller.loadOlderMessages();
    expect(h.controller.state.messages).toBe(before);
    expect(h.controller.state.hasMoreHistory).toBe(true);
    expect(h.log.error).toHaveBeenCalledWith("Failed to load more messages", expect.anything());
  });

  it("keeps repeated messages once and older messages without a job id", async () => {
    const { h } = await roomWithHistory(50);
    const first = h.controller.state.messages[0];
    h.fake.inject("messages", {
      once: true,
      body: {
        messages: [
          { role: "user", content: "no job", created_at: "2025-12-31T00:00:00.000Z" },
          { role: "user", content: "also no job", created_at: "2025-12-31T00:00:01.000Z" },
          { role: "user", content: first.content, job_id: first.jobId, created_at: first.createdAt },
        ],
      },
    });
    await h.controller.loadOlderMessages();
    const contents = h.controller.state.messages.map((m) => m.content);
    expect(contents.filter((c) => c === first.content)).toHaveLength(1);
    expect(contents).toContain("no job");
    expect(contents).toContain("also no job");
    expect(contents).toHaveLength(52);
  });

  it("drops the answer when another room opened meanwhile", async () => {
    const { h } = await roomWithHistory(50);
    h.fake.inject("messages", {
      once: true,
      delayMs: 100,
      body: { messages: [{ role: "user", content: "late", job_id: "x", created_at: serviceTime() }] },
    });
    const loading = h.controller.loadOlderMessages();
    const other = (await h.controller.createRoom()) as string;
    await vi.advanceTimersByTimeAsync(200);
    await loading;
    expect(h.controller.state.currentRoom).toBe(other);
    expect(h.controller.state.messages.map((m) => m.content)).not.toContain("late");
  });
});

describe("switching and deleting rooms", () => {
  it("switches to a room of the list after joining it", async () => {
    const { h, room } = await withOpenRoom();
    const other = (await h.controller.createRoom()) as string;
    await settle();
    expect(await h.controller.switchRoom(room)).toBe(true);
    expect(h.controller.state.currentRoom).toBe(room);
    expect(h.navigate).toHaveBeenLastCalledWith("/" + room, { replace: true });
    expect(other).not.toBe(room);
  });

  it("a room that answers 404 leaves the list with its notice; the current room stays", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.addRoom("gone01", h.controller.state.clientId);
    h.controller.touchRoom("gone01");
    h.fake.rooms.delete("gone01");
    expect(await h.controller.switchRoom("gone01")).toBe(false);
    expect(h.controller.state.rooms.map((r) => r.id)).not.toContain("gone01");
    expect(h.controller.state.roomNotice).toBe(ROOM_GONE_NOTICE);
    expect(h.controller.state.currentRoom).toBe(room);
  });

  it("a failing join shows the switch notice", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.inject("join", { status: 500, body: "<html>oops</html>", once: true });
    expect(await h.controller.switchRoom(room)).toBe(false);
    expect(h.controller.state.roomNotice).toBe(SWITCH_FAILED_NOTICE);
  });

  it.each([
    ["success", undefined, false, ""],
    ["a room the service no longer knows", { status: 404, body: {} }, false, ""],
    ["someone else's room", { status: 403, body: {} }, true, DELETE_NOT_OWNER],
    ["a server error", { status: 500, body: {} }, true, DELETE_FAILED],
    ["a dropped connection", { drop: true }, true, DELETE_FAILED],
  ])("delete: %s", async (_name, failure, kept, notice) => {
    const { h, room } = await withOpenRoom();
    if (failure) h.fake.inject("deleteRoom", { ...failure, once: true });
    await h.controller.deleteRoom(room);
    expect(h.controller.state.rooms.some((r) => r.id === room)).toBe(kept);
    expect(h.controller.state.roomNotice).toBe(notice);
    const sent = h.fake.requests("deleteRoom")[0];
    expect(sent.query.get("client_id")).toBe(h.controller.state.clientId);
  });
});

describe("visibility and kicking", () => {
  it("makes a shared room private again, and says so when it fails", async () => {
    const { h, room } = await withOpenRoom();
    await h.controller.shareRoom();
    expect(h.controller.state.visibility).toBe("unlisted");
    h.fake.inject("visibility", { status: 500, body: {}, once: true });
    expect(await h.controller.makeRoomPrivate()).toBe(false);
    expect(h.alert).toHaveBeenLastCalledWith(MAKE_PRIVATE_FAILED);
    expect(h.controller.state.visibility).toBe("unlisted");
    expect(await h.controller.makeRoomPrivate()).toBe(true);
    expect(h.controller.state.visibility).toBe("private");
    expect(h.fake.rooms.get(room)?.visibility).toBe("private");
  });

  it("kicks a member and reads the members again", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.rooms.get(room)?.members.set("guest1", "Guest");
    await h.controller.fetchMembers(room);
    expect(h.controller.state.members.map((m) => m.client_id)).toContain("guest1");
    expect(await h.controller.kickMember("guest1")).toBe(true);
    expect(h.controller.state.members.map((m) => m.client_id)).not.toContain("guest1");
    expect(h.fake.requests("kick")[0].query.get("requester_client_id")).toBe(h.controller.state.clientId);
  });

  it("a failed kick shows the answer's text, capped, and a dropped one the fixed text", async () => {
    const { h } = await withOpenRoom();
    h.fake.inject("kick", { status: 403, body: { error: "Only the owner can kick" }, once: true });
    expect(await h.controller.kickMember("guest1")).toBe(false);
    expect(h.alert).toHaveBeenLastCalledWith("Only the owner can kick");
    h.fake.inject("kick", { drop: true, once: true });
    expect(await h.controller.kickMember("guest1")).toBe(false);
    expect(h.alert).toHaveBeenLastCalledWith(KICK_FAILED);
  });

  it.each([
    ["<!DOCTYPE html><html><body>502</body></html>", KICK_FAILED],
    ["", KICK_FAILED],
    [{ message: "Not allowed" }, "Not allowed"],
    ["x".repeat(5000), "x".repeat(KICK_TEXT_CAP) + "…"],
  ])("kick failure text of %j", (body, text) => {
    expect(kickFailureText(body)).toBe(text);
  });
});

describe("the route's room", () => {
  it.each([
    ["#/abc123", "abc123"],
    ["#/chat", null],
    ["#/about", null],
    ["#/verify-email?token=x", null],
    ["#/reset-password", null],
    ["#/a/b", null],
    ["#/", null],
  ])("%s names %s", async (hash, room) => {
    const { routeRoomId } = await import("./pageSession");
    window.history.replaceState(null, "", hash);
    expect(routeRoomId()).toBe(room);
  });
});
