import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACCESS_LOST_NOTICE,
  CREATE_ROOM_FAILED,
  RECHECK_MS,
  ROOM_LIST_CAP,
  CLAIM_LIST_CAP,
  ROOM_NOT_FOUND_ALERT,
  ROOM_POLL_MS,
  SESSION_EXPIRED_NOTICE,
  SHARE_PROMPT,
} from "./chatSession";
import { SHARE_ROOM_NOT_FOUND, SHARE_ROOM_PRIVATE } from "./shareRoute";
import { DeletedRooms } from "./deletedRooms";
import {
  BASE,
  FakeChat,
  SharedStorage,
  makeHarness,
  serviceTime,
  settle,
  type Harness,
  type Route,
} from "./testing/fakeChat";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 4, 1, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

const USER = { id: 7, username: "ann", email: "ann@example.org", email_verified: true };

function signedIn(h: Harness, token = "tok-1"): void {
  h.fake.users.set(token, USER);
  h.storage.setItem("ostrilon_token", token);
  h.storage.setItem("user", JSON.stringify(USER));
}

/** A page that starts with a signed-in user stored. */
function signedInHarness(extra: Record<string, string> = {}): Harness {
  const fake = new FakeChat();
  fake.users.set("tok-1", USER);
  return makeHarness({ fake, seed: { ostrilon_token: "tok-1", user: JSON.stringify(USER), ...extra } });
}

/** A started controller whose first check and room restore have ended. */
async function started(h: Harness): Promise<Harness> {
  h.controller.start();
  await settle();
  return h;
}

/** A started page with a room of its own open and its history loaded. */
async function withOpenRoom(h: Harness = makeHarness()): Promise<{ h: Harness; room: string }> {
  await started(h);
  const room = (await h.controller.createRoom()) as string;
  await settle();
  return { h, room };
}

const stored = (h: Harness, key: string) => JSON.parse(h.storage.getItem(key) ?? "null");

describe("session check", () => {
  it("without a stored session, a 401 only leaves the user signed out", async () => {
    const h = await started(makeHarness());
    const s = h.controller.state;
    expect(s).toMatchObject({ user: null, loading: false, sessionReset: null, roomNotice: "" });
    expect(h.fake.requests("me")[0].credentials).toBe("include");
    expect(h.fake.requests("me")[0].query.get("client_id")).toBe(s.clientId);
    expect(h.fake.requests("me")[0].headers.get("X-Client-ID")).toBe(s.clientId);
  });

  it.each([401, 404])("with a stored token, a %i resets the session as expired", async (status) => {
    const h = makeHarness();
    signedIn(h);
    h.storage.setItem(
      "ostrilon_chat_rooms",
      JSON.stringify([{ id: "r1", createdAt: 1, updatedAt: 1, lastMessage: "", isShared: false }]),
    );
    h.fake.inject("me", { status });
    const oldId = h.controller.state.clientId;
    await started(h);
    const s = h.controller.state;
    expect(s.sessionReset).toEqual({ clientId: s.clientId, reason: "expired" });
    expect(s.clientId).not.toBe(oldId);
    expect(s).toMatchObject({ user: null, rooms: [], roomNotice: SESSION_EXPIRED_NOTICE, loading: false });
    expect(h.resetMounts).toHaveBeenCalled();
    expect(h.navigate).toHaveBeenLastCalledWith("/", { replace: true });
    expect(h.storage.getItem("ostrilon_token")).toBeNull();
  });

  it("takes the user from a good answer and clears a restriction raised by a check", async () => {
    const h = makeHarness();
    signedIn(h);
    h.storage.setItem("ostrilon_ban_info", JSON.stringify({ reason: "old" }));
    await started(h);
    expect(h.controller.state.user).toEqual(USER);
    expect(h.controller.state.banInfo).toBeNull();
    expect(h.storage.getItem("ostrilon_ban_info")).toBeNull();
    expect(h.fake.requests("me")[0].headers.get("Authorization")).toBe("Bearer tok-1");
  });

  it.each([
    ["403 without banned", 403, { error: "nope" }, null],
    ["403 with ban_info", 403, { banned: true, ban_info: { reason: "spam" } }, { reason: "spam" }],
    ["403 banned without ban_info", 403, { banned: true, reason: "x" }, { banned: true, reason: "x" }],
    ["200 banned", 200, { banned: true, ban_info: { reason: "tos" } }, { reason: "tos" }],
    ["500", 500, "<html>oops</html>", null],
  ])("%s", async (_name, status, body, ban) => {
    const h = signedInHarness();
    h.fake.inject("me", { status, body });
    await started(h);
    expect(h.controller.state.banInfo).toEqual(ban);
    expect(stored(h, "ostrilon_ban_info")).toEqual(ban);
    expect(h.controller.state.user).toEqual(USER);
    expect(h.controller.state.sessionReset).toBeNull();
  });

  it("runs one check at a time, and a check that hangs gives up after 15 s", async () => {
    const h = signedInHarness();
    h.fake.inject("me", { hang: true });
    h.controller.start();
    await settle();
    await h.controller.validateSession(false);
    expect(h.fake.requests("me")).toHaveLength(1);
    expect(h.controller.state.loading).toBe(true);
    await vi.advanceTimersByTimeAsync(15_000);
    await settle();
    expect(h.controller.state.loading).toBe(false);
    expect(h.controller.state.user).toEqual(USER);
    h.fake.clear();
    await h.controller.validateSession(false);
    expect(h.fake.requests("me")).toHaveLength(2);
  });

  it("re-checks every minute, on focus and on visibility, only while visible with a session", async () => {
    const h = makeHarness();
    await started(h);
    const checks = () => h.fake.requests("me").length;
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    h.controller.handleFocus();
    h.controller.handleVisibilityChange();
    await settle();
    expect(checks()).toBe(1);
    signedIn(h);
    h.hidden.value = true;
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    h.controller.handleVisibilityChange();
    expect(checks()).toBe(1);
    h.hidden.value = false;
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    await settle();
    expect(checks()).toBe(2);
    h.controller.handleFocus();
    await settle();
    h.controller.handleVisibilityChange();
    await settle();
    expect(checks()).toBe(4);
  });

  it("another instance's sign-out resets this page without signing out again", async () => {
    const shared = new SharedStorage();
    const a = await started(makeHarness({ shared }));
    const b = await started(makeHarness({ shared }));
    b.storage.setItem("ostrilon_client_id", "client_new");
    expect(a.controller.state.sessionReset).toEqual({ clientId: "client_new", reason: "logout" });
    expect(a.controller.state.clientId).toBe("client_new");
    expect(a.resetMounts).toHaveBeenCalled();
    expect(a.fake.requests("logout")).toHaveLength(0);
  });
});

describe("sign-in and sign-out", () => {
  it("logout sends the token, which the service then refuses", async () => {
    const h = makeHarness();
    signedIn(h);
    await started(h);
    await h.controller.logout();
    const logout = h.fake.requests("logout")[0];
    expect(logout.headers.get("Authorization")).toBe("Bearer tok-1");
    expect(logout.credentials).toBe("include");
    expect(h.controller.state.sessionReset?.reason).toBe("logout");
    expect(h.controller.state.roomNotice).toBe("");
    expect(h.fake.revoked.has("tok-1")).toBe(true);
    // The revoked token, sent again, is refused: the session counts as expired.
    h.storage.setItem("ostrilon_token", "tok-1");
    await h.controller.validateSession(false);
    expect(h.controller.state.sessionReset?.reason).toBe("expired");
    expect(h.controller.state.user).toBeNull();
  });

  it("a failed logout request still signs out here", async () => {
    const h = makeHarness();
    signedIn(h);
    await started(h);
    h.fake.inject("logout", { drop: true });
    await h.controller.logout();
    expect(h.controller.state.user).toBeNull();
    expect(h.storage.getItem("ostrilon_token")).toBeNull();
  });

  it("sign-in waits for the claim, but at most 5 s, before it reloads", async () => {
    const h = await started(makeHarness());
    h.storage.setItem("ostrilon_token", "tok-2");
    void h.controller.login(USER);
    await settle();
    expect(h.fake.requests("claim")).toHaveLength(1);
    expect(h.fake.requests("myRooms").length).toBeGreaterThan(0);
    expect(h.reload).toHaveBeenCalledTimes(1);
    expect(stored(h, "user")).toEqual(USER);

    const slow = await started(makeHarness());
    slow.fake.inject("claim", { hang: true });
    void slow.controller.login(USER);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(slow.reload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(slow.reload).toHaveBeenCalledTimes(1);
  });

  it("the claim names the open room only when this client owns it, as the hash route names it", async () => {
    const { h, room } = await withOpenRoom();
    h.route.roomId = room;
    await h.controller.syncRooms();
    expect(h.fake.requests("claim").at(-1)?.body).toEqual({ client_id: h.controller.state.clientId, room_id: room });

    const other = makeHarness({ fake: h.fake });
    other.fake.rooms.get(room)!.visibility = "unlisted";
    other.route.roomId = room;
    await started(other);
    expect(other.controller.state.currentRoom).toBe(room);
    expect(other.controller.state.isOwner).toBe(false);
    await other.controller.syncRooms();
    expect(other.fake.requests("claim").at(-1)?.body).toEqual({ client_id: other.controller.state.clientId });
  });

  it("a sign-in racing a poll drops the poll's answer", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.inject("messages", { delayMs: 1_000 });
    h.fake.post(room, { role: "user", content: "from before", job_id: "j1", client_id: "someone" });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    h.storage.setItem("ostrilon_token", "tok-3");
    void h.controller.login(USER);
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(h.controller.state.messages).toEqual([]);
    expect(h.transcripts.read()[room]?.messages ?? []).toEqual([]);
  });
});

describe("room list", () => {
  const entry = (id: string, updatedAt: number | string = 1) => ({
    id,
    createdAt: 1,
    updatedAt,
    lastMessage: "",
    isShared: false,
  });

  it.each([
    [404, false, true],
    [500, true, false],
    [401, false, false],
    [403, false, false],
  ])("a local room the service does not list, answering %i: kept %s, deleted %s", async (status, kept, marked) => {
    const h = makeHarness({ seed: { ostrilon_chat_rooms: JSON.stringify([entry("local1")]) } });
    h.fake.inject("room", { status });
    await started(h);
    expect(h.controller.state.rooms.some((r) => r.id === "local1")).toBe(kept);
    expect(h.controller.deleted.isRoomDeleted("local1")).toBe(marked);
  });

  it("a room found gone stays hidden when a later list names it again", async () => {
    const h = makeHarness({ seed: { ostrilon_chat_rooms: JSON.stringify([entry("gone1")]) } });
    await started(h);
    expect(h.controller.deleted.isRoomDeleted("gone1")).toBe(true);
    h.fake.addRoom("gone1", h.controller.state.clientId);
    await h.controller.refreshRoomList();
    expect(h.controller.state.rooms.map((r) => r.id)).toEqual([]);
  });

  it("a dropped verification keeps the room; a 404 after a session change marks nothing", async () => {
    const h = makeHarness({ seed: { ostrilon_chat_rooms: JSON.stringify([entry("a1"), entry("b1")]) } });
    h.fake.inject("room", { drop: true });
    await started(h);
    expect(h.controller.state.rooms.map((r) => r.id).sort()).toEqual(["a1", "b1"]);
    const merged = await h.controller.mergeRoomLists([], [entry("a1")], async () => {
      h.storage.setItem("ostrilon_token", "changed");
      return { status: 404, ok: false, body: {} };
    });
    expect(merged).toEqual([]);
    expect(h.controller.deleted.isRoomDeleted("a1")).toBe(false);
  });

  it("keeps one deleted set per service address", () => {
    const storage = new Map<string, string>();
    const s = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: () => {},
    };
    new DeletedRooms(s, "http://a").markRoomDeleted("r1");
    expect(new DeletedRooms(s, "http://a").isRoomDeleted("r1")).toBe(true);
    expect(new DeletedRooms(s, "http://b").isRoomDeleted("r1")).toBe(false);
    storage.set("ostrilon_deleted_rooms:http://a", "{not json");
    expect(new DeletedRooms(s, "http://a").isRoomDeleted("r1")).toBe(false);
    expect(new DeletedRooms(s, "http://a").filterDeletedRooms("nope")).toEqual([]);
  });

  it("keeps 50 rooms after the claim, 20 after a touch, and the whole list after a refresh", async () => {
    const h = makeHarness();
    await started(h);
    const many = Array.from({ length: 70 }, (_, i) => entry(`room${i}`, 1000 + i));
    h.storage.setItem("ostrilon_chat_rooms", JSON.stringify(many));
    for (let i = 0; i < 70; i++) h.fake.addRoom(`room${i}`, h.controller.state.clientId);
    await h.controller.syncRooms();
    expect(stored(h, "ostrilon_chat_rooms")).toHaveLength(CLAIM_LIST_CAP);
    h.controller.touchRoom("fresh");
    expect(stored(h, "ostrilon_chat_rooms")).toHaveLength(ROOM_LIST_CAP);
    expect(h.controller.state.rooms[0].id).toBe("fresh");
    await h.controller.refreshRoomList();
    // The refresh shows every room the service lists, the oldest too.
    expect(stored(h, "ostrilon_chat_rooms")).toHaveLength(70);
    expect(h.controller.state.rooms.some((room) => room.id === "room0")).toBe(true);
  });

  it("reads a stored list that does not parse as absent and writes a good one next", async () => {
    const h = makeHarness({ seed: { ostrilon_chat_rooms: "[{broken" } });
    expect(h.controller.state.rooms).toEqual([]);
    expect(h.log.error).toHaveBeenCalledWith(
      'Error reading localStorage key "ostrilon_chat_rooms":',
      expect.anything(),
    );
    await started(h);
    h.controller.touchRoom("r9");
    expect(stored(h, "ostrilon_chat_rooms").map((r: { id: string }) => r.id)).toEqual(["r9"]);
  });

  it("seeds an empty transcript for every listed room", async () => {
    const h = await started(makeHarness());
    h.controller.touchRoom("seeded1");
    expect(h.transcripts.read().seeded1).toMatchObject({ messages: [] });
  });
});

describe("room restore", () => {
  it("a stored current room that does not parse is removed, logged, and nothing opens", async () => {
    const h = makeHarness({ seed: { ostrilon_chat_room_id: "{oops" } });
    await started(h);
    expect(h.storage.getItem("ostrilon_chat_room_id")).toBeNull();
    expect(h.log.error).toHaveBeenCalledWith(
      'Error reading localStorage key "ostrilon_chat_room_id":',
      expect.anything(),
    );
    expect(h.controller.state.currentRoom).toBeNull();
    expect(h.fake.requests("join")).toHaveLength(0);
  });

  it("opens the route's room, joins it with the page's access token, and loads its history", async () => {
    const h = makeHarness();
    h.fake.addRoom("abc123", "someone", "unlisted");
    h.fake.post("abc123", { role: "user", content: "hello", job_id: "j1", nickname: "bob" });
    h.route.roomId = "abc123";
    h.route.accessToken = "share tok";
    await started(h);
    // The token goes in its header only: addresses end up in logs.
    for (const route of ["join", "messages"] as const) {
      const sent = h.fake.requests(route)[0];
      expect(sent.headers.get("X-Access-Token")).toBe("share tok");
      expect(sent.query.has("access_token")).toBe(false);
    }
    expect(h.controller.state.currentRoom).toBe("abc123");
    expect(h.controller.state.messages.map((m) => m.content)).toEqual(["hello"]);
    expect(h.controller.state.rooms[0]).toMatchObject({ id: "abc123", lastMessage: "hello", isShared: true });
    expect(h.fake.requests("balance")).toHaveLength(1);
    expect(h.fake.requests("models")).toHaveLength(1);
    expect(h.navigate).not.toHaveBeenCalledWith("/abc123", expect.anything());
  });

  it.each([
    ["404", { status: 404 }, null],
    ["500", { status: 500, body: "<html>" }, "abc123"],
    ["a dropped connection", { drop: true }, "abc123"],
  ])("a stored room whose join answers %s", async (_name, failure, open) => {
    const h = makeHarness({ seed: { ostrilon_chat_room_id: JSON.stringify("abc123") } });
    h.fake.addRoom("abc123", "someone", "unlisted");
    h.fake.inject("join", failure);
    await started(h);
    expect(h.controller.state.currentRoom).toBe(open);
    if (open) expect(h.navigate).toHaveBeenCalledWith("/abc123", { replace: true });
    else expect(h.controller.deleted.isRoomDeleted("abc123")).toBe(true);
  });

  it("a restriction from the join raises the restriction state and opens nothing", async () => {
    const h = makeHarness({ seed: { ostrilon_chat_room_id: JSON.stringify("abc123") } });
    h.fake.inject("join", { status: 403, body: { banned: true, ban_info: { reason: "spam" } } });
    await started(h);
    expect(h.controller.state.restriction).toEqual({ reason: "spam" });
    expect(stored(h, "ostrilon_ban_info")).toEqual({ reason: "spam" });
    expect(h.controller.state.currentRoom).toBeNull();
  });

  it("a route that is not a room id opens nothing and sends nothing", async () => {
    const h = makeHarness();
    h.route.roomId = "../auth/me";
    await started(h);
    expect(h.fake.requests("join")).toHaveLength(0);
    expect(h.controller.state.currentRoom).toBeNull();
  });
});

describe("room history", () => {
  it("offers older messages after a full page, takes the room's tier, and polls every pending job", async () => {
    const h = makeHarness();
    const room = h.fake.addRoom("hist01", "me-not");
    room.visibility = "unlisted";
    room.model = "gpt-oss:20b-cloud";
    for (let i = 0; i < 48; i++)
      h.fake.post("hist01", { role: i % 2 ? "assistant" : "user", content: `m${i}`, job_id: `j${i >> 1}` });
    h.fake.post("hist01", { role: "user", content: "first pending", job_id: "p1", status: "processing" });
    h.fake.post("hist01", { role: "user", content: "second pending", job_id: "p2", status: "created" });
    h.route.roomId = "hist01";
    await started(h);
    const s = h.controller.state;
    expect(s.hasMoreHistory).toBe(true);
    expect(s.tierChoices.hist01).toBe("economy");
    expect(s.visibility).toBe("unlisted");
    expect(s.pendingJobs.hist01).toMatchObject({ jobId: "p2", statusDetail: "created" });
    expect(h.jobs.pollJob.mock.calls.map((c) => c[0])).toEqual(["p1", "p2"]);
    expect(h.jobs.pollJob).toHaveBeenCalledWith("p1", "hist01", { remember: false });
    expect(h.transcripts.read().hist01.messages).toHaveLength(50);
  });

  it("clears a room's pending job only for the job it holds", async () => {
    const h = await started(makeHarness());
    h.controller.setPendingJob("r1", { jobId: "p2", statusDetail: "queued", createdAt: 1 });
    h.controller.clearPendingJob("r1", "p1");
    expect(h.controller.state.pendingJobs.r1?.jobId).toBe("p2");
    h.controller.clearPendingJob("r1", "p2");
    expect(h.controller.state.pendingJobs.r1).toBeUndefined();
  });
});

describe("room poll", () => {
  it("takes another member's message within one poll, once, and keeps polling", async () => {
    const { h, room } = await withOpenRoom();
    const msg = h.fake.post(room, {
      role: "user",
      content: "hi from bob",
      job_id: "jb",
      client_id: "bob",
      nickname: "bob",
    });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    expect(h.controller.state.messages.map((m) => m.content)).toEqual(["hi from bob"]);
    expect(h.controller.pollCursor).toBe(msg.created_at);
    h.fake.rooms.get(room)!.messages.push({ ...msg });
    h.controller.state.messages; // same message answered again after the cursor is ignored
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    expect(h.controller.state.messages).toHaveLength(1);
    expect(h.fake.requests("messages").at(-1)?.query.get("after")).toBe(msg.created_at);
    expect(h.fake.requests("members").length).toBeGreaterThan(1);
    expect(h.transcripts.read()[room].messages.map((m) => m.content)).toEqual(["hi from bob"]);
  });

  it("ticks every 3 s from the start of one tick to the next while the service answers within that", async () => {
    const { h } = await withOpenRoom();
    h.fake.inject("messages", { delayMs: 1_000 });
    const before = h.fake.requests("messages").length;
    await vi.advanceTimersByTimeAsync(30_000);
    // From start to start, not 3 s after each 1-second answer (which would give 7).
    expect(h.fake.requests("messages").length - before).toBe(10);
  });

  it("a tick with the same members leaves the state alone; a change of members is taken", async () => {
    const { h, room } = await withOpenRoom();
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    const shown = h.controller.state;
    let changes = 0;
    const stop = h.controller.subscribe(() => changes++);
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    expect(changes).toBe(0);
    expect(h.controller.state).toBe(shown);
    h.fake.rooms.get(room)!.members.set("bob", "bob");
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    stop();
    expect(h.controller.state.members.map((m) => m.client_id)).toContain("bob");
  });

  it("never lets a tick overlap the one before, however slow the service", async () => {
    const { h } = await withOpenRoom();
    h.fake.inject("messages", { delayMs: 7_000 });
    const before = h.fake.requests("messages").length;
    await vi.advanceTimersByTimeAsync(30_000);
    const polls = h.fake.requests("messages").length - before;
    // Ticks start at 3, 10, 17 and 24 s: each one right after the 7-second answer before it.
    expect(polls).toBe(4);
  });

  it("gives a poll that does not answer up after 10 s and goes on", async () => {
    const { h } = await withOpenRoom();
    h.fake.inject("messages", { hang: true, once: true });
    const before = h.fake.requests("messages").length;
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS + 10_000);
    expect(h.log.error).toHaveBeenCalledWith("Polling error:", expect.anything());
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    expect(h.fake.requests("messages").length - before).toBe(2);
  });

  it("logs a failure without the query of the address it names", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.inject("messages", { drop: true });
    const refusing = makeHarness({
      fake: h.fake,
      env: {
        apiFetch: async (path: string) => {
          if (path.includes("/messages")) throw new Error(`url not allowed on the configured scope: ${BASE}${path}`);
          return h.fake.fetcher("api")(path);
        },
      },
    });
    refusing.route.roomId = room;
    h.fake.rooms.get(room)!.visibility = "unlisted";
    await started(refusing);
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    const logged = refusing.log.error.mock.calls.filter((call) => call[0] === "Polling error:").map((call) => call[1]);
    expect(logged.length).toBeGreaterThan(0);
    expect(String(logged[0])).toContain("/messages?[redacted]");
    expect(String(logged[0])).not.toContain(refusing.controller.state.clientId);
  });

  it("takes the cursor only from service messages, and starts a new room without one", async () => {
    const { h, room } = await withOpenRoom();
    const msg = h.fake.post(room, { role: "assistant", content: "reply", job_id: "js" });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    // A local notice with a clock far ahead must not move the cursor past other members' messages.
    h.controller["set"]({
      messages: [
        ...h.controller.state.messages,
        { role: "system", content: "queued", jobId: "queue-1", createdAt: "2099-01-01T00:00:00.000Z" },
      ],
    });
    expect(h.controller.pollCursor).toBe(msg.created_at);
    h.fake.addRoom("other1", "x", "unlisted");
    await h.controller.openRoom("other1");
    expect(h.controller.pollCursor).toBeNull();
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    const last = h.fake.requests("messages").at(-1)!;
    expect(last.path).toBe("/api/chat-rooms/other1/messages");
    expect(last.query.has("after")).toBe(false);
  });

  it("a tick that answers after a room switch changes nothing", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.post(room, { role: "user", content: "late", job_id: "jl", client_id: "bob" });
    h.fake.inject("messages", { delayMs: 2_000, once: true });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    h.fake.addRoom("other2", "x", "unlisted");
    void h.controller.openRoom("other2");
    await vi.advanceTimersByTimeAsync(2_000);
    await settle();
    expect(h.controller.state.currentRoom).toBe("other2");
    expect(h.controller.state.messages.some((m) => m.content === "late")).toBe(false);
  });

  it("a room gone at the service disappears and is not restored", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.rooms.delete(room);
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    expect(h.controller.state.currentRoom).toBeNull();
    expect(h.controller.state.rooms.some((r) => r.id === room)).toBe(false);
    expect(h.storage.getItem("ostrilon_chat_room_id")).toBeNull();
    const polls = h.fake.requests("messages").length;
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS * 3);
    expect(h.fake.requests("messages").length).toBe(polls);
    h.fake.addRoom(room, h.controller.state.clientId);
    await h.controller.refreshRoomList();
    expect(h.controller.state.rooms.some((r) => r.id === room)).toBe(false);
  });

  it("a 403 stops the poll and forgets the room with the notice, or raises a restriction", async () => {
    const { h, room } = await withOpenRoom();
    h.fake.inject("messages", { status: 403, body: { error: "no" } });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    expect(h.controller.state.currentRoom).toBeNull();
    expect(h.controller.state.roomNotice).toBe(ACCESS_LOST_NOTICE);
    expect(h.controller.deleted.isRoomDeleted(room)).toBe(false);

    const banned = await withOpenRoom();
    banned.h.fake.inject("messages", { status: 403, body: { banned: true, ban_info: { reason: "r" } } });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    expect(banned.h.controller.state.restriction).toEqual({ reason: "r" });
    const polls = banned.h.fake.requests("messages").length;
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS * 3);
    expect(banned.h.fake.requests("messages").length).toBe(polls);
  });

  it("after a page reset, nothing of the old session is sent", async () => {
    const h = makeHarness();
    signedIn(h);
    await started(h);
    await h.controller.createRoom();
    await settle();
    h.controller.setPendingJob(h.controller.state.currentRoom!, { jobId: "j1", statusDetail: "queued", createdAt: 1 });
    h.fake.inject("messages", { hang: true });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await h.controller.logout();
    const count = h.fake.log.length;
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(h.fake.log.slice(count).filter((r) => r.route !== "me")).toEqual([]);
    expect(h.jobs.stopAll).toHaveBeenCalled();
    expect(h.controller.state).toMatchObject({ currentRoom: null, messages: [], pendingJobs: {}, rooms: [] });
  });
});

describe("bad answers leave rooms, transcripts and the open room as they were", () => {
  const failures: [string, Route, object][] = [
    ["500", "messages", { status: 500, body: "<html><body>Internal error</body></html>" }],
    ["429", "messages", { status: 429, body: { error: "slow down" } }],
    ["HTML with 200", "messages", { status: 200, body: "<html>" }],
    ["a dropped connection", "messages", { drop: true }],
    ["an answer past the time-out", "messages", { delayMs: 11_000 }],
    ["a list that is not an array", "messages", { status: 200, body: { messages: "nope" } }],
    ["messages with missing fields", "messages", { status: 200, body: [{}, { role: "user" }, null, 5] }],
    ["members failing", "members", { status: 500, body: "<html>" }],
    ["a room list that is not an array", "myRooms", { status: 200, body: { rooms: [] } }],
    ["a room list failing", "myRooms", { status: 429, body: "busy" }],
  ];

  it.each(failures)("%s on %s", async (_name, route, failure) => {
    const { h, room } = await withOpenRoom();
    h.fake.post(room, { role: "user", content: "kept", job_id: "k1", client_id: "bob" });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await h.controller.refreshRoomList();
    await settle();
    const before = {
      rooms: h.storage.getItem("ostrilon_chat_rooms"),
      current: h.storage.getItem("ostrilon_chat_room_id"),
    };
    h.fake.inject(route, failure);
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS + 12_000);
    await h.controller.refreshRoomList();
    await settle();
    expect(h.storage.getItem("ostrilon_chat_rooms")).toBe(before.rooms);
    expect(h.storage.getItem("ostrilon_chat_room_id")).toBe(before.current);
    expect(h.controller.state.currentRoom).toBe(room);
    expect(h.controller.state.messages.map((m) => m.content)).toEqual(["kept"]);
    const transcript = h.transcripts.read()[room].messages;
    expect(transcript.map((m) => m.content)).toEqual(["kept"]);
  });

  it("history failing keeps what is shown and logs the Part's text", async () => {
    const h = makeHarness({ seed: { ostrilon_chat_room_id: JSON.stringify("abc123") } });
    h.fake.addRoom("abc123", "x", "unlisted");
    h.fake.inject("messages", { status: 500, body: "<html>" });
    await started(h);
    expect(h.controller.state.currentRoom).toBe("abc123");
    expect(h.log.error).toHaveBeenCalledWith("Failed to load chat history:", "Failed to load chat history");
  });
});

describe("two instances with one client id", () => {
  it("share the room list and the transcripts without losing either's rooms", async () => {
    const shared = new SharedStorage();
    const fake = new FakeChat();
    const a = await started(makeHarness({ shared, fake }));
    const b = await started(makeHarness({ shared, fake }));
    expect(b.controller.state.clientId).toBe(a.controller.state.clientId);
    const r1 = (await a.controller.createRoom())!;
    await settle();
    expect(b.controller.state.rooms.map((r) => r.id)).toContain(r1);
    const r2 = (await b.controller.createRoom())!;
    await settle();
    fake.post(r1, { role: "user", content: "in r1", job_id: "x1", client_id: "bob" });
    fake.post(r2, { role: "user", content: "in r2", job_id: "x2", client_id: "bob" });
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    await settle();
    const logs = a.transcripts.read();
    expect(logs[r1].messages[0].content).toBe("in r1");
    expect(logs[r2].messages[0].content).toBe("in r2");
    a.controller.removeRoom(r2);
    expect(b.controller.state.currentRoom).toBeNull();
    expect(b.controller.state.rooms.map((r) => r.id)).toEqual([r1]);
  });
});

describe("rooms", () => {
  it("joins the room typed in its shown form", async () => {
    const h = await started(makeHarness());
    h.fake.addRoom("abcdefghij", "x", "unlisted");
    await h.controller.joinRoomById("  ABCD-EFGH-IJ ");
    expect(h.fake.requests("join")[0].path).toBe("/api/chat-rooms/abcdefghij/join");
    expect(h.fake.requests("join")[0].body).toEqual({
      client_id: h.controller.state.clientId,
      nickname: h.controller.state.nickname,
    });
    expect(h.controller.state.currentRoom).toBe("abcdefghij");
    expect(h.navigate).toHaveBeenCalledWith("/abcdefghij", { replace: true });
    await h.controller.joinRoomById("nothere");
    expect(h.alert).toHaveBeenCalledWith(ROOM_NOT_FOUND_ALERT);
    await h.controller.joinRoomById("a/b?c");
    expect(h.fake.requests("join")).toHaveLength(2);
  });

  it("a 403 with a text body on creation raises the fallback restriction", async () => {
    const h = await started(makeHarness());
    h.fake.inject("create", { status: 403, body: "nope" });
    expect(await h.controller.createRoom()).toBeNull();
    expect(h.controller.state.restriction).toEqual({
      banned_reason: "tos_violation",
      ban_type: "temporary",
      reason: "nope",
    });
    h.fake.inject("create", { status: 500 });
    expect(await h.controller.createRoom()).toBeNull();
    expect(h.controller.state.roomError).toBe(CREATE_ROOM_FAILED);
  });

  it("shares once, copies the link again later, and offers it when the clipboard refuses", async () => {
    const { h, room } = await withOpenRoom();
    const link = `${BASE}/chat/share/${room}`;
    expect(await h.controller.shareRoom()).toBe(link);
    expect(h.fake.requests("visibility")).toHaveLength(1);
    expect(h.alert).toHaveBeenCalledWith(`Share link copied!\n\n${link}`);
    h.copy.mockRejectedValueOnce(new Error("denied"));
    await h.controller.shareRoom();
    expect(h.fake.requests("visibility")).toHaveLength(1);
    expect(h.prompt).toHaveBeenCalledWith(SHARE_PROMPT, link);
  });

  it("the share route joins, notes the room and hands over; failures have their texts", async () => {
    const { h, room } = await withOpenRoom();
    const guest = makeHarness({ fake: h.fake });
    expect(await guest.controller.joinSharedRoom(room)).toEqual({ error: SHARE_ROOM_PRIVATE });
    h.fake.rooms.get(room)!.visibility = "unlisted";
    expect(await guest.controller.joinSharedRoom(room)).toEqual({ roomId: room });
    expect(stored(guest, "ostrilon_chat_rooms")[0]).toMatchObject({ id: room, isShared: true });
    expect(stored(guest, "ostrilon_chat_room_id")).toBe(room);
    const list = guest.storage.getItem("ostrilon_chat_rooms");
    await guest.controller.joinSharedRoom(room);
    expect(guest.storage.getItem("ostrilon_chat_rooms")).toBe(list);
    expect(guest.navigate).toHaveBeenLastCalledWith("/" + room, { replace: true });
    expect(await guest.controller.joinSharedRoom("zzz")).toEqual({ error: SHARE_ROOM_NOT_FOUND });
  });

  it("changes the nickname without a room only here, and keeps it when the service refuses", async () => {
    const h = await started(makeHarness());
    await h.controller.changeNickname("  Zed ");
    expect(h.controller.state.nickname).toBe("Zed");
    expect(h.fake.requests("nickname")).toHaveLength(0);
    await h.controller.createRoom();
    await settle();
    h.fake.inject("nickname", { status: 500 });
    await h.controller.changeNickname("Other");
    expect(h.controller.state.nickname).toBe("Zed");
    await h.controller.changeNickname(" system ");
    expect(h.controller.state.nickname).toBe("Zed");
    await h.controller.changeNickname("   ");
    expect(
      h.fake.requests("nickname").filter((r) => r.body && (r.body as { nickname: string }).nickname === "   "),
    ).toEqual([]);
  });
});

describe("token balance", () => {
  it("shows a grant for 5 s, none for 0, and a debug override in place of the balance", async () => {
    const h = await started(makeHarness());
    expect(h.controller.state.grantedNotice).toBeNull();
    h.fake.balance = { ...h.fake.balance, granted: 50 };
    await h.controller.fetchTokenBalance();
    expect(h.controller.state.grantedNotice).toBe(50);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.controller.state.grantedNotice).toBeNull();
    h.debug.balanceOverride = 0;
    await h.controller.fetchTokenBalance();
    expect(h.controller.state.tokenBalance).toMatchObject({ balance: 0, debug_override: true });
  });

  it("a debug balance shows at once and clearing it brings back the service's value", async () => {
    const h = makeHarness();
    h.controller.showBalanceOverride(5_000);
    expect(h.controller.state.tokenBalance).toBeNull();
    await started(h);
    const asked = h.fake.requests("balance").length;
    h.debug.balanceOverride = 5_000;
    h.controller.showBalanceOverride(5_000);
    expect(h.controller.state.tokenBalance).toMatchObject({ balance: 5_000, debug_override: true, max_balance: 500 });
    expect(h.fake.requests("balance")).toHaveLength(asked);
    h.debug.balanceOverride = null;
    await h.controller.fetchTokenBalance();
    expect(h.controller.state.tokenBalance?.balance).toBe(100);
    expect(h.controller.state.tokenBalance?.debug_override).toBeUndefined();
  });
});

void serviceTime;
