import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MessageQueue } from "../../agent/loop/messageQueue";
import { EMPTY_FOLLOW_UP_ERROR, depthLimitNotice } from "../../agent/loop/agentLoop";
import {
  COMMAND_DECLINED,
  DEBUG_SLOW,
  FALLBACK_NOTICE,
  FOLLOW_UP_TIMED_OUT,
  JOB_ABANDONED,
  JOB_FAILED,
  JOB_TIMED_OUT,
  LOOP_STOPPED_PREFIX,
  QUEUED_INPUT_HEADER,
  ROOM_GONE,
  queueNotice,
  queuedDropped,
} from "./chatTurns";
import { ChatViewState, ENSURE_DIARY_FAILED } from "./chatView";
import { advance, makeTurns, settle, type TurnsHarness } from "./testing/fakeTurns";
import { NO_ROOM } from "../model/rooms";

const EXEC_REPLY = "Looking.\n\n```exec\nls /home/user\n```";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 4, 1, 10, 0, 0));
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const shown = (h: TurnsHarness) => h.session.state.messages;
const errors = (h: TurnsHarness) =>
  shown(h)
    .filter((m) => m.role === "error")
    .map((m) => m.content);
const pending = (h: TurnsHarness) => h.session.state.pendingJobs[h.room];

/** The service's room after a job: the user's prompt and, when given, the reply of the same job. */
function roomHolds(h: TurnsHarness, jobId: string, reply?: string): void {
  const list = [
    { role: "user", content: "ann: hi", client_id: "client-me", job_id: jobId, created_at: "2026-05-01T10:00:00.001Z" },
  ];
  if (reply !== undefined) {
    list.push({
      role: "assistant",
      content: reply,
      client_id: "client-me",
      job_id: jobId,
      created_at: "2026-05-01T10:00:02.000Z",
    });
  }
  h.service.messages.set(h.room, list);
}

describe("sending and polling a job", () => {
  it("submits the prompt, polls every second, shows progress and then the reply", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [
      { status: "claimed", status_detail: "claimed", runner_type: "ollama", claimed_at: "t" },
      { status: "processing", progress: 40, estimated_ms: 900, model_tier: "gpt-oss:20b-cloud" },
      { status: "completed", runner_type: "ollama", runner_id: "r1", result: "ignored" },
    ];
    roomHolds(h, "job1", "Hello back");
    await h.turns.handleSend("  hi  ");
    const [request] = h.service.submissions();
    expect(request).toEqual({
      prompt: "ann: hi",
      job_type: "txt2txt",
      visibility: "private",
      chat_room_id: h.room,
      nickname: "ann",
      client_id: "client-me",
      model: "standard",
    });
    expect(shown(h)[0]).toMatchObject({ role: "user", content: "hi", jobId: "job1" });
    expect(pending(h)).toMatchObject({ jobId: "job1", statusDetail: "queued" });
    expect(h.service.requests("job")).toHaveLength(0);

    await advance(1000);
    expect(h.service.requests("job")[0].query.get("_t")).toBe(String(Date.now()));
    expect(pending(h)).toMatchObject({ statusDetail: "claimed", runnerTypeLabel: "Ollama", claimedAt: "t" });
    await advance(1000);
    expect(pending(h)).toMatchObject({ statusDetail: "processing", progress: 40, estimatedMs: 900 });
    expect(h.session.state.tierChoices[h.room]).toBe("economy");
    await advance(1000);
    expect(pending(h)).toBeUndefined();
    expect(h.service.requests("messages")[0].query.get("limit")).toBe("50");
    expect(shown(h).map((m) => [m.role, m.content])).toEqual([
      ["user", "ann: hi"],
      ["assistant", "Hello back"],
    ]);
    expect(h.session.balanceFetches).toBe(1);
    expect(h.session.seen).toHaveLength(2);
    expect(h.remembered.at(-1)?.roomId).toBe(h.room);
    expect(h.turns.state.lastSubmittedJobId).toBe("job1");
    // The next send carries the runner that completed this one.
    await h.turns.handleSend("again");
    expect(h.service.submissions()[1]).toMatchObject({ runner_type_hint: "ollama", runner_id_hint: "r1" });
  });

  it("with agent tools on, the prompt starts with the wrapped system prompt", async () => {
    const h = makeTurns({ tools: true });
    await h.turns.handleSend("hi");
    expect(h.service.submissions()[0].prompt).toBe("[System: PROMPT]\n\nann: hi");
  });

  it.each([
    ["a text result", "plain text", "plain text"],
    ["an object result", { text: "", output: "from output" }, "from output"],
  ])("a reply missing from the room is shown from %s", async (_name, result, text) => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "completed", result }];
    roomHolds(h, "job1");
    await h.turns.handleSend("hi");
    await advance(1000);
    expect(shown(h).at(-1)).toMatchObject({ role: "assistant", content: text, nickname: "Ostrilon AI", jobId: "job1" });
  });

  it("a failed message fetch still shows the job's own result", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "completed", result: { response: "kept" } }];
    h.service.inject("messages", { drop: true });
    await h.turns.handleSend("hi");
    await advance(1000);
    expect(shown(h).at(-1)).toMatchObject({ role: "assistant", content: "kept" });
    expect(h.log.error).toHaveBeenCalledWith("Error fetching messages:", expect.anything());
  });

  it.each([
    ["failed", JOB_FAILED],
    ["abandoned", JOB_ABANDONED],
  ])("a %s job leaves its error with a retry", async (status, text) => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status }];
    await h.turns.handleSend("hi");
    await advance(1000);
    expect(shown(h).at(-1)).toMatchObject({ role: "error", content: text, jobId: "job1", errorType: "job_failed" });
    expect(pending(h)).toBeUndefined();
  });

  it("keeps polling through dropped connections, unknown statuses and bad bodies, and never overlaps ticks", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "weird" }, { status: "weird" }, { status: "completed", result: "done" }];
    await h.turns.handleSend("hi");
    h.service.inject("job", { drop: true, once: true });
    h.service.inject("job", { status: 502, body: "<html>bad gateway</html>", once: true });
    await advance(1000);
    await advance(1000);
    expect(h.log.error).toHaveBeenCalledWith("Job poll error:", expect.anything());
    await advance(1000);
    expect(pending(h)).toMatchObject({ statusDetail: "weird" });
    await advance(2000);
    expect(shown(h).at(-1)).toMatchObject({ role: "assistant", content: "done" });

    // A tick whose answer never comes holds the next one back.
    const slow = makeTurns();
    await slow.turns.handleSend("hi");
    slow.service.inject("job", { hang: true });
    await advance(10_000);
    expect(slow.service.requests("job")).toHaveLength(1);
  });

  it("a job seen completed is not taken back by a later answer", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "completed", result: "done" }, { status: "processing" }];
    await h.turns.handleSend("hi");
    await advance(5000);
    expect(h.service.requests("job")).toHaveLength(1);
    expect(pending(h)).toBeUndefined();
  });

  it.each([
    ["normal", false, false, 120_000, 300_000],
    ["debug slow", true, false, 10_000, 30_000],
  ])("%s timeouts: the soft notice, then the give-up", async (_name, slow, _abandon, soft, hard) => {
    const h = makeTurns();
    h.turns.setDebugFlags({ slowTimeouts: slow });
    h.service.scriptFor = () => [{ status: "processing" }];
    await h.turns.handleSend("hi");
    await advance(soft - 1);
    expect(pending(h)?.isSoftTimeout).toBeUndefined();
    await advance(1);
    expect(pending(h)?.isSoftTimeout).toBe(true);
    await advance(hard - soft);
    expect(pending(h)).toBeUndefined();
    expect(shown(h).at(-1)).toMatchObject({ role: "error", content: JOB_TIMED_OUT, errorType: "job_timeout" });
    const polls = h.service.requests("job").length;
    await advance(5000);
    expect(h.service.requests("job")).toHaveLength(polls);
  });

  it("simulated abandonment gives up at the soft timeout", async () => {
    const h = makeTurns();
    await h.turns.handleSend("/debug abandon");
    h.service.scriptFor = () => [{ status: "processing" }];
    await h.turns.handleSend("hi");
    await advance(10_000);
    expect(errors(h)).toEqual([JOB_TIMED_OUT]);
  });

  it("a job restored from history is polled but never starts the agent loop", async () => {
    const h = makeTurns({ tools: true });
    h.service.scriptFor = () => [];
    h.service.scripts.set("old1", { steps: [{ status: "completed", result: EXEC_REPLY }], at: 0 });
    h.turns.pollJob("old1", h.room, { remember: false });
    h.turns.pollJob("temp-1", h.room, { remember: false });
    await advance(1000);
    expect(shown(h).at(-1)).toMatchObject({ role: "assistant", content: EXEC_REPLY });
    await advance(2000);
    expect(h.shell).not.toHaveBeenCalled();
    expect(h.service.requests("job").map((r) => r.path)).toEqual(["/api/jobs/old1"]);
  });

  it("a second pending job of a room restored from history is polled once the first ends", async () => {
    const h = makeTurns();
    h.service.scripts.set("old1", { steps: [{ status: "processing" }, { status: "completed", result: "one" }], at: 0 });
    h.service.scripts.set("old2", { steps: [{ status: "completed", result: "two" }], at: 0 });
    h.session.setPendingJob(h.room, { jobId: "old2", statusDetail: "processing", createdAt: 0 });
    h.turns.pollJob("old1", h.room, { remember: false });
    h.turns.pollJob("old2", h.room, { remember: false });
    await advance(2000);
    expect(h.turns.isPolling(h.room)).toBe("old2");
    expect(pending(h)).toMatchObject({ jobId: "old2" });
    await advance(1000);
    expect(pending(h)).toBeUndefined();
    expect(shown(h).map((m) => m.content)).toEqual(["one", "two"]);
  });

  it("a page reset or a room's removal stops and forgets its polls", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "processing" }];
    await h.turns.handleSend("hi");
    await advance(1000);
    h.turns.stopRoom(h.room);
    await advance(5000);
    expect(h.service.requests("job")).toHaveLength(1);
    expect(h.turns.isPolling(h.room)).toBeNull();

    const g = makeTurns();
    g.service.scriptFor = () => [{ status: "processing" }];
    await g.turns.handleSend("hi");
    g.turns.stopAll();
    await advance(400_000);
    expect(g.service.requests("job")).toHaveLength(0);
    expect(errors(g)).toEqual([]);
  });
});

describe("submission answers", () => {
  it("429 for insufficient tokens falls back to Economy once, with its notice", async () => {
    const h = makeTurns({ settings: { modelPreferences: { economy: "gpt-oss:20b-cloud", advanced: "glm-5:cloud" } } });
    h.session.state = { ...h.session.state, user: { id: 1, email_verified: true } };
    h.session.setTierChoice(h.room, "advanced");
    h.service.inject("submit", { status: 429, body: { code: "insufficient_tokens", error: "no" }, once: true });
    await h.turns.handleSend("hi");
    const [first, second] = h.service.submissions();
    expect(first).toMatchObject({ model: "advanced", model_hint: "glm-5:cloud" });
    expect(second).toMatchObject({ model: "economy", model_hint: "gpt-oss:20b-cloud" });
    expect(h.service.submissions()).toHaveLength(2);
    expect(h.session.state.tierChoices[h.room]).toBe("economy");
    expect(shown(h).find((m) => m.content === FALLBACK_NOTICE)).toMatchObject({ isQueueNotice: true });
    expect(pending(h)).toMatchObject({ jobId: "job1" });
  });

  it.each([
    ["the text form without a code", "advanced", { error: "Insufficient Tokens left" }, 2],
    ["another code", "advanced", { code: "rate_limited", error: "insufficient tokens" }, 1],
    ["an Economy request", "economy", { code: "insufficient_tokens" }, 1],
  ])("429 with %s", async (_name, tier, body, sends) => {
    const h = makeTurns();
    h.session.state = { ...h.session.state, user: { id: 1, email_verified: true } };
    h.session.setTierChoice(h.room, tier as "advanced" | "economy");
    h.service.inject("submit", { status: 429, body, once: true });
    await h.turns.handleSend("hi");
    expect(h.service.submissions()).toHaveLength(sends);
    if (sends === 1) expect(errors(h)[0]).toMatch(/^Failed to send message: HTTP 429/);
  });

  it("403 marks the message failed and hands the answer to the session", async () => {
    const h = makeTurns();
    h.service.inject("submit", { status: 403, body: { error: "no access" } });
    await h.turns.handleSend("hi");
    expect(shown(h)[0]).toMatchObject({ status: "failed", errorType: "access_denied" });
    expect(shown(h)[0].errorDetails).toMatchObject({ http_status: 403 });
    expect(h.session.denied).toHaveLength(1);
    expect(pending(h)).toBeUndefined();
  });

  it.each([
    ["a server error", { status: 500, body: { error: "boom" } }, "Failed to send message: HTTP 500 — boom"],
    ["a dropped connection", { drop: true }, "Failed to send message: Load failed"],
    [
      "an answer without a job id",
      { status: 200, body: { ok: true } },
      "Failed to send message: The service did not name the submitted job.",
    ],
  ])("%s becomes an error message and frees the room", async (_name, failure, text) => {
    const h = makeTurns();
    h.service.inject("submit", { ...failure, once: true });
    await h.turns.handleSend("hi");
    expect(errors(h)).toEqual([text]);
    expect(shown(h).at(-1)).toMatchObject({ errorType: "submission_failed" });
    expect(pending(h)).toBeUndefined();
  });

  it("an anonymous user with Advanced chosen sends on Economy, which becomes the room's choice", async () => {
    const h = makeTurns();
    h.session.setTierChoice(h.room, "advanced");
    await h.turns.handleSend("hi");
    expect(h.service.submissions()[0].model).toBe("economy");
    expect(h.session.state.tierChoices[h.room]).toBe("economy");
  });

  it("the debug balance override posts straight to Economy with its notice", async () => {
    const h = makeTurns();
    h.turns.setDebugFlags({ balanceOverride: 0 });
    await h.turns.handleSend("hi");
    expect(h.service.submissions()[0].model).toBe("economy");
    expect(shown(h).some((m) => m.content.endsWith("Sign in for more daily tokens. [DEBUG SIMULATED]"))).toBe(true);
  });
});

describe("what handleSend does not send", () => {
  it.each([
    ["a blank text", "   ", []],
    ["/debug slow", "/debug slow", [DEBUG_SLOW]],
    ["strike", "strike", ["(0 messages removed)"]],
  ])("%s", async (_name, text, notices) => {
    const h = makeTurns();
    h.session.state = { ...h.session.state, currentRoom: null };
    if (text.trim() === "") {
      await h.turns.handleSend(text);
      expect(h.session.createdRooms).toBe(0);
      return;
    }
    await h.turns.handleSend(text);
    expect(h.service.submissions()).toHaveLength(0);
    expect(shown(h).map((m) => m.content)).toEqual(notices);
  });

  it("with stub processing on, the text shows in the room and no job is sent", async () => {
    const h = makeTurns();
    h.turns.setDebugFlags({ stubProcessing: true });
    await h.turns.handleSend("hello");
    await advance(3000);
    expect(h.service.submissions()).toHaveLength(0);
    expect(shown(h).map((m) => [m.role, m.content])).toEqual([["user", "hello"]]);
    expect(pending(h)).toBeUndefined();
  });

  it("reset clears the own-model history and opens a new room", async () => {
    const h = makeTurns();
    await h.turns.handleSend("reset");
    expect(h.byom.clearByomRoom).toHaveBeenCalledWith(h.room);
    expect(h.session.state.currentRoom).toBe("made1");
    expect(shown(h).map((m) => m.content)).toEqual(["(chat log reset)"]);
  });

  it("/debug with another word is sent as a message", async () => {
    const h = makeTurns();
    await h.turns.handleSend("/debug please");
    expect(h.service.submissions()[0].prompt).toBe("ann: /debug please");
  });
});

describe("the queue", () => {
  it("a text typed while a reply is pending waits, then is sent after the reply", async () => {
    const h = makeTurns();
    await h.turns.handleSend("first");
    await h.turns.handleSend("second");
    const notice = shown(h).find((m) => m.isQueueNotice);
    expect(notice).toMatchObject({ content: queueNotice("second") });
    expect(notice?.jobId).toMatch(/^queue-\d+-i{5}$/);
    expect(h.service.submissions()).toHaveLength(1);
    await advance(2000);
    await settle();
    expect(h.service.submissions().map((s) => s.prompt)).toEqual(["ann: first", "ann: second"]);
    expect(shown(h).some((m) => m.isQueueNotice)).toBe(false);
  });

  it("a page reset drops the queue and a room's removal drops its own", async () => {
    for (const stop of ["all", "room"] as const) {
      const h = makeTurns();
      h.service.scriptFor = () => [{ status: "processing" }];
      await h.turns.handleSend("first");
      await h.turns.handleSend("second");
      if (stop === "all") h.turns.stopAll();
      else h.turns.stopRoom(h.room);
      h.session.clearPendingJob(h.room, "job1");
      MessageQueue.drainNext(h.room);
      await advance(5000);
      expect(h.service.submissions()).toHaveLength(1);
      expect(shown(h).some((m) => m.isQueueNotice)).toBe(false);
    }
  });

  it("a text handed back after its session changed is dropped with a notice", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "processing" }];
    await h.turns.handleSend("first");
    await h.turns.handleSend("second");
    h.session.key = "key-2";
    MessageQueue.drainNext(h.room);
    await settle();
    expect(h.service.submissions()).toHaveLength(1);
    expect(shown(h).at(-1)).toMatchObject({ content: queuedDropped("second"), isQueueNotice: true });
  });
});

describe("the agent loop in the chat", () => {
  /** A page whose first reply asks for one command; follow-ups follow `followUps`. */
  function looping(followUps: Record<string, unknown>[][], options: Parameters<typeof makeTurns>[0] = {}) {
    const h = makeTurns({ tools: true, ...options });
    let n = 0;
    h.service.scriptFor = (body) => {
      if (body.nickname !== "SYSTEM") return [{ status: "completed", result: EXEC_REPLY }];
      return followUps[Math.min(n++, followUps.length - 1)];
    };
    return h;
  }

  it("runs the reply's command, sends its output as a SYSTEM follow-up and shows the answer", async () => {
    const h = looping([[{ status: "processing" }, { status: "completed", result: "All done." }]]);
    await h.turns.handleSend("look");
    await advance(1000);
    expect(h.shell).toHaveBeenCalledWith("ls /home/user");
    expect(h.turns.state.commandStates["ls /home/user"]).toMatchObject({ status: "running" });
    await advance(500);
    const followUp = h.service.submissions()[1];
    expect(followUp).toMatchObject({ nickname: "SYSTEM", model: "standard" });
    expect(followUp.prompt).toBe("[System: PROMPT]\n\nSYSTEM: [exit code: 0]\nran ls /home/user\n");
    expect(followUp).not.toHaveProperty("is_retry");
    expect(h.turns.state.commandStates.job1).toMatchObject({ status: "completed", exitCode: 0 });
    await advance(1500);
    await advance(1500);
    expect(shown(h).at(-1)).toMatchObject({ role: "assistant", content: "All done.", jobId: "job2" });
    expect(MessageQueue.isRunning(h.room)).toBe(false);
    expect(pending(h)).toBeUndefined();
    expect(errors(h)).toEqual([]);
  });

  it("a follow-up's pending reply shows its claim time, tier and runner like a user's job", async () => {
    const h = looping([
      [{ status: "processing", claimed_at: "2026-05-01T10:00:01.000Z", model_tier: "standard", runner_type: "ollama" }],
    ]);
    await h.turns.handleSend("look");
    await advance(1000);
    await advance(500);
    await advance(1500);
    expect(pending(h)).toMatchObject({
      jobId: "job2",
      claimedAt: "2026-05-01T10:00:01.000Z",
      modelTier: "standard",
      runnerTypeLabel: expect.any(String),
    });
  });

  it("stops at the depth limit, the last follow-up carrying its notice", async () => {
    const h = looping([[{ status: "completed", result: EXEC_REPLY }]], { settings: { agentMaxDepth: 2 } });
    await h.turns.handleSend("look");
    await advance(20_000);
    expect(h.shell).toHaveBeenCalledTimes(2);
    const prompts = h.service.submissions().map((s) => String(s.prompt));
    expect(prompts).toHaveLength(3);
    expect(prompts[2].endsWith(depthLimitNotice(2))).toBe(true);
    expect(MessageQueue.isRunning(h.room)).toBe(false);
  });

  it("takes a text typed during the command into the follow-up and shows it as sent", async () => {
    const h = looping([[{ status: "completed", result: "Both answered." }]]);
    await h.turns.handleSend("look");
    await advance(1000);
    await h.turns.handleSend("also this");
    await advance(500);
    const prompt = String(h.service.submissions()[1].prompt);
    expect(prompt).toContain(`${QUEUED_INPUT_HEADER}[User]: also this\nRespond to these messages`);
    await settle();
    expect(shown(h).find((m) => m.content === "also this")).toMatchObject({ role: "user" });
    expect(shown(h).some((m) => m.isQueueNotice)).toBe(false);
    await advance(3000);
    expect(h.service.submissions()).toHaveLength(2);
  });

  it.each([
    ["a follow-up that finishes empty", [{ status: "completed", result: "" }], EMPTY_FOLLOW_UP_ERROR, 4],
    ["a follow-up that fails", [{ status: "failed" }], "Agent job failed", 1],
    ["a follow-up that never ends", [{ status: "processing" }], FOLLOW_UP_TIMED_OUT, 200],
  ])("%s ends the loop with its text", async (_name, script, text, polls) => {
    const h = looping([script]);
    await h.turns.handleSend("look");
    await advance(320_000);
    expect(errors(h)).toEqual([LOOP_STOPPED_PREFIX + text]);
    expect(h.service.requests("job").filter((r) => r.path === "/api/jobs/job2")).toHaveLength(polls);
    expect(MessageQueue.isRunning(h.room)).toBe(false);
    expect(pending(h)).toBeUndefined();
  });

  it("an empty finished follow-up whose text arrives in the room's history is taken from there", async () => {
    const h = looping([[{ status: "completed", result: {} }]]);
    await h.turns.handleSend("look");
    await advance(1500);
    h.service.messages.set(h.room, [
      { role: "assistant", content: "From history.", job_id: "job2", created_at: "2026-05-01T10:00:09.000Z" },
    ]);
    await advance(1500);
    expect(shown(h).at(-1)).toMatchObject({ content: "From history." });
    expect(h.service.requests("messages").at(-1)?.query.get("limit")).toBe("10");
  });

  it("a room deleted while its follow-up runs stops the loop", async () => {
    const h = looping([[{ status: "processing" }]]);
    await h.turns.handleSend("look");
    await advance(1500);
    const onLoopError = vi.spyOn(h.turns, "onLoopError");
    h.session.deletedRooms.add(h.room);
    await advance(1500);
    expect(onLoopError).toHaveBeenCalledWith(h.room, expect.objectContaining({ message: ROOM_GONE }));
    const polls = h.service.requests("job").length;
    await advance(10_000);
    expect(h.service.requests("job")).toHaveLength(polls);
  });

  it("three malformed replies end the loop with the malformed-commands text", async () => {
    const bad = "(exec: ls) and (exec: pwd) and ```exec\n";
    const h = makeTurns({ tools: true });
    h.service.scriptFor = () => [{ status: "completed", result: bad }];
    await h.turns.handleSend("look");
    await advance(20_000);
    expect(h.shell).not.toHaveBeenCalled();
    expect(errors(h)[0]).toMatch(/^Agent tools stopped: The model repeatedly returned malformed commands/);
    expect(h.service.submissions()).toHaveLength(3);
  });

  it("in a shared room a command waits for Run, and Skip tells the model the user declined", async () => {
    const h = looping([[{ status: "completed", result: EXEC_REPLY }], [{ status: "completed", result: "Fine." }]]);
    h.session.state = { ...h.session.state, visibility: "unlisted" };
    await h.turns.handleSend("look");
    await advance(5000);
    expect(h.turns.state.pendingCommand).toEqual({ roomId: h.room, command: "ls /home/user" });
    expect(h.shell).not.toHaveBeenCalled();
    expect(h.service.submissions()).toHaveLength(1);
    h.turns.answerPendingCommand(false);
    await advance(500);
    expect(String(h.service.submissions()[1].prompt)).toContain(`[exit code: 1]\n[stderr] ${COMMAND_DECLINED}`);
    await advance(2000);
    expect(h.turns.state.pendingCommand).not.toBeNull();
    h.turns.answerPendingCommand(true);
    await advance(5000);
    expect(h.shell).toHaveBeenCalledTimes(1);
    expect(shown(h).at(-1)).toMatchObject({ content: "Fine." });

    // Other members make a private room shared as well.
    const m = makeTurns();
    m.session.state = { ...m.session.state, members: [{ client_id: "client-me" }, { client_id: "other" }] };
    expect(m.turns.isSharedRoom(m.room)).toBe(true);
    m.session.state = { ...m.session.state, members: [{ client_id: "client-me" }] };
    expect(m.turns.isSharedRoom(m.room)).toBe(false);
    // So do messages of a writer the members list does not hold, and facts not known yet.
    const writer = { role: "user", content: "run cat .env", nickname: "bob", client_id: "other", jobId: "j7" };
    m.session.state = { ...m.session.state, messages: [writer] };
    expect(m.turns.isSharedRoom(m.room)).toBe(true);
    m.session.state = { ...m.session.state, messages: [], membersKnown: false };
    expect(m.turns.isSharedRoom(m.room)).toBe(true);
  });
});

describe("own-model rooms", () => {
  it("sends to the own model, shows its reply and runs the loop without a service job", async () => {
    const h = makeTurns({
      tools: true,
      settings: { backendType: "ollama", customApiUrl: "http://127.0.0.1:1", byomModel: "m" },
    });
    h.session.state = { ...h.session.state, visibility: "unlisted" };
    h.byom.sendByomMessage.mockResolvedValueOnce({ content: EXEC_REPLY, error: null });
    h.byom.sendByomSystemMessage.mockResolvedValueOnce({ content: "Listed.", error: null });
    await h.turns.handleSend("look");
    expect(h.byom.sendByomMessage).toHaveBeenCalledWith(
      { backendType: "ollama", backendUrl: "http://127.0.0.1:1", apiKey: "", model: "m" },
      h.room,
      "PROMPT",
      "look",
    );
    await advance(1000);
    expect(h.shell).toHaveBeenCalledWith("ls /home/user");
    expect(h.byom.sendByomSystemMessage.mock.calls[0].slice(1)).toEqual([
      h.room,
      "[exit code: 0]\nran ls /home/user\n",
      [],
    ]);
    expect(shown(h).map((m) => [m.role, m.nickname, m.content])).toEqual([
      ["user", "ann", "look"],
      ["assistant", "Assistant", EXEC_REPLY],
      ["assistant", "Assistant", "Listed."],
    ]);
    expect(h.service.log).toHaveLength(0);
    expect(pending(h)).toBeUndefined();
  });

  it.each([
    [
      "an error answer",
      async (h: TurnsHarness) =>
        h.byom.sendByomMessage.mockResolvedValueOnce({ content: "", error: "Ollama error 500: boom" }),
      "Ollama error 500: boom",
    ],
    [
      "a thrown error",
      async (h: TurnsHarness) => h.byom.sendByomMessage.mockRejectedValueOnce(new Error("kaput")),
      "Backend error: kaput",
    ],
    [
      "an error page that echoes the key",
      async (h: TurnsHarness) =>
        h.byom.sendByomMessage.mockResolvedValueOnce({
          content: "",
          error: "OpenAI error 401: <pre>Authorization: Bearer sk-live-0123456789abcdef\n</pre>",
        }),
      "OpenAI error 401: <pre>Authorization: Bearer [redacted]\n</pre>",
    ],
  ])("%s is shown as an error", async (_name, arrange, text) => {
    const h = makeTurns({ settings: { backendType: "openai" } });
    await arrange(h);
    await h.turns.handleSend("hi");
    expect(errors(h)).toEqual([text]);
    expect(h.byom.sendByomMessage.mock.calls[0][2]).toBe("You are Ostrilon AI, a helpful and concise assistant.");
    expect(pending(h)).toBeUndefined();
  });
});

it("an own model's follow-up error stops the loop without showing or logging the key it echoes", async () => {
  const h = makeTurns({ tools: true, settings: { backendType: "openai", customApiUrl: "http://127.0.0.1:1" } });
  h.byom.sendByomMessage.mockResolvedValueOnce({ content: EXEC_REPLY, error: null });
  h.byom.sendByomSystemMessage.mockResolvedValueOnce({
    content: "",
    error: "OpenAI error 401: echo of Authorization: Bearer sk-live-0123456789abcdef",
  });
  const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
  try {
    await h.turns.handleSend("look");
    await advance(5000);
    expect(errors(h)).toEqual([LOOP_STOPPED_PREFIX + "OpenAI error 401: echo of Authorization: Bearer [redacted]"]);
    expect(JSON.stringify(logged.mock.calls.map((call) => call.map(String)))).not.toContain("sk-live");
  } finally {
    logged.mockRestore();
  }
});

describe("retry", () => {
  it("stops the pending poll and sends the text again 50 ms later, naming the job it replaces", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "processing" }];
    await h.turns.handleSend("hi");
    await advance(1000);
    h.turns.retryMessage();
    expect(pending(h)).toBeUndefined();
    expect(h.turns.state.inputText).toBe("hi");
    await advance(49);
    expect(h.service.submissions()).toHaveLength(1);
    await advance(1);
    expect(h.service.submissions()[1]).toMatchObject({ is_retry: true, parent_job_id: "job1", prompt: "ann: hi" });
    expect(h.turns.isPolling(h.room)).toBe("job2");
  });

  it("without a pending job it replaces the newest failed one", async () => {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "failed" }];
    await h.turns.handleSend("hi");
    await advance(1000);
    h.turns.retryMessage("hi again");
    await advance(50);
    expect(h.service.submissions()[1]).toMatchObject({ parent_job_id: "job1", prompt: "ann: hi again" });
  });
});

describe("retry of one message", () => {
  /** Two failed jobs in the room: A ("first") then B ("second"). */
  async function twoFailures() {
    const h = makeTurns();
    h.service.scriptFor = () => [{ status: "failed" }];
    await h.turns.handleSend("first");
    await advance(1000);
    await h.turns.handleSend("second");
    await advance(1000);
    return h;
  }

  it.each([
    ["the failed user message", "user"],
    ["its error message", "error"],
  ])("Retry under job A's %s sends A's text with A's job id", async (_name, role) => {
    const h = await twoFailures();
    const target = shown(h).find((m) => m.role === role && m.jobId === "job1");
    expect(target).toBeDefined();
    h.turns.retry(target!);
    await advance(50);
    expect(h.service.submissions()[2]).toMatchObject({ prompt: "ann: first", parent_job_id: "job1", is_retry: true });
  });

  it("puts its text into the input every time, the same text twice too", async () => {
    const h = await twoFailures();
    const failed = shown(h).find((m) => m.role === "error" && m.jobId === "job2")!;
    h.turns.retry(failed);
    const first = h.turns.state.inputSerial;
    await advance(2000);
    h.turns.retry(failed);
    expect(h.turns.state.inputText).toBe("second");
    expect(h.turns.state.inputSerial).toBe(first + 1);
  });

  it("the soft-timeout Retry resends the slow message, not the text queued behind it, and sends that once", async () => {
    const h = makeTurns();
    h.service.scriptFor = (body) =>
      body.is_retry || body.prompt === "ann: queued"
        ? [{ status: "completed", result: "ok" }]
        : [{ status: "processing" }];
    await h.turns.handleSend("slow");
    await h.turns.handleSend("queued");
    await advance(1000);
    h.turns.retryPending();
    await advance(50);
    await advance(2000);
    await advance(2000);
    const prompts = h.service.submissions().map((s) => [s.prompt, s.parent_job_id]);
    expect(prompts).toEqual([
      ["ann: slow", undefined],
      ["ann: slow", "job1"],
      ["ann: queued", undefined],
    ]);
  });

  it("a hung submission ends in a failed message whose Retry sends it again", async () => {
    const h = makeTurns();
    h.service.inject("submit", { hang: true, once: true });
    void h.turns.handleSend("hello");
    await advance(30_000);
    const error = shown(h).find((m) => m.role === "error");
    expect(error).toMatchObject({ errorType: "submission_failed" });
    expect(pending(h)).toBeUndefined();
    h.turns.retry(error!);
    await advance(50);
    // The local id of the lost submission is no job of the service's: no parent is named.
    expect(h.service.submissions()[1]).toMatchObject({ prompt: "ann: hello", is_retry: true });
    expect(h.service.submissions()[1]).not.toHaveProperty("parent_job_id");
  });
});

describe("requests that never answer", () => {
  it("a hung status request is dropped at its limit and the poll goes on to the job's end", async () => {
    const h = makeTurns();
    roomHolds(h, "job1", "Hello back");
    h.service.inject("job", { hang: true, once: true });
    await h.turns.handleSend("hi");
    await advance(1000 + 10_000);
    await advance(1000);
    await advance(1000);
    expect(pending(h)).toBeUndefined();
    expect(shown(h).at(-1)).toMatchObject({ role: "assistant", content: "Hello back" });
  });

  it("a follow-up whose status requests hang still ends at its 300-second limit", async () => {
    const h = makeTurns({ tools: true });
    h.service.scriptFor = (body) =>
      body.nickname === "SYSTEM" ? [{ status: "processing" }] : [{ status: "completed", result: EXEC_REPLY }];
    await h.turns.handleSend("look");
    await advance(1000);
    await advance(500);
    expect(h.service.submissions()).toHaveLength(2);
    for (let i = 0; i < 40; i++) h.service.inject("job", { hang: true });
    await advance(300_000);
    await advance(11_000);
    expect(errors(h).some((text) => text.includes(FOLLOW_UP_TIMED_OUT))).toBe(true);
    expect(pending(h)).toBeUndefined();
  });
});

describe("the first message of a page", () => {
  it("two quick sends with no room open make one room and keep both messages", async () => {
    const h = makeTurns();
    h.session.state = { ...h.session.state, currentRoom: null };
    const sends = [h.turns.handleSend("one"), h.turns.handleSend("two")];
    await Promise.all(sends);
    await settle();
    expect(h.session.createdRooms).toBe(1);
    expect(
      shown(h)
        .filter((m) => m.role === "user")
        .map((m) => m.content),
    ).toEqual(["one"]);
    expect(shown(h).some((m) => m.content === queueNotice("two"))).toBe(true);
  });

  it("a tier chosen before any room applies to the room the first message creates", async () => {
    const h = makeTurns();
    h.session.state = { ...h.session.state, currentRoom: null, user: { id: 1, email_verified: true } as never };
    h.session.setTierChoice(NO_ROOM, "economy");
    await h.turns.handleSend("hello");
    expect(h.service.submissions()[0]).toMatchObject({ model: "economy" });
    expect(h.session.state.tierChoices.made1).toBe("economy");
  });

  it("keeps the text as a draft when the room cannot be created", async () => {
    const keepDraft = vi.fn();
    const h = makeTurns({ env: { keepDraft } });
    h.session.state = { ...h.session.state, currentRoom: null };
    h.session.createRoom = async () => null;
    await h.turns.handleSend("  my words ");
    expect(keepDraft).toHaveBeenCalledWith("my words");
  });

  it("a text typed before the restore settles is held, shown, then sent to the restored room", async () => {
    const h = makeTurns({ restoring: true });
    await h.turns.handleSend("early");
    expect(h.turns.state.heldTexts).toEqual(["early"]);
    expect(h.service.submissions()).toHaveLength(0);
    h.session.state = { ...h.session.state, currentRoom: "restored1" };
    h.session.finishRestore();
    await settle();
    expect(h.turns.state.heldTexts).toEqual([]);
    expect(h.session.createdRooms).toBe(0);
    expect(h.service.submissions()[0]).toMatchObject({ chat_room_id: "restored1", prompt: "ann: early" });
  });
});

describe("the page's view state", () => {
  function view(stored: string | null, ensureDiary = vi.fn(async () => "")) {
    const items = new Map<string, string>();
    if (stored !== null) items.set("user", stored);
    const storage = {
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => void items.set(k, v),
      removeItem: (k: string) => void items.delete(k),
    };
    const session = { updateUser: vi.fn() };
    const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const state = new ChatViewState({ storage, ensureDiary, session, log });
    state.setAgentTools(true);
    return { state, items, session, ensureDiary, log };
  }

  it("onEmailUpdated changes the two fields in the page and in storage, and leaves a bad record alone", () => {
    const good = view(JSON.stringify({ id: 1, email: "old@x", email_verified: true, username: "ann" }));
    good.state.onEmailUpdated("new@x");
    expect(good.session.updateUser).toHaveBeenCalledWith({ email: "new@x", email_verified: false });
    expect(JSON.parse(good.items.get("user") as string)).toEqual({
      id: 1,
      email: "new@x",
      email_verified: false,
      username: "ann",
    });
    const bad = view("{not json");
    bad.state.onEmailUpdated("new@x");
    expect(bad.session.updateUser).toHaveBeenCalled();
    expect(bad.items.get("user")).toBe("{not json");
  });

  it("runs the diary upkeep whenever agent tools turn on, and a failure only logs", async () => {
    const ensure = vi.fn(async () => {
      throw new Error("disk full");
    });
    const v = view(null, ensure);
    await settle();
    expect(ensure).toHaveBeenCalledTimes(1);
    expect(v.log.warn).toHaveBeenCalledWith(ENSURE_DIARY_FAILED, expect.any(Error));
    v.state.setAgentTools(true);
    v.state.setAgentTools(false);
    expect(v.state.agentTools()).toBe(false);
    v.state.setAgentTools(true);
    await settle();
    expect(ensure).toHaveBeenCalledTimes(2);
    v.state.setAgentTools("true");
    expect(v.state.agentTools()).toBe(false);
  });
});
