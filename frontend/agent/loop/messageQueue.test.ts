import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  MessageQueueStore,
  MessageQueue,
  agentToolsActive,
  discardRoomQueue,
  isAgentLoopRunning,
  queueMessageDuringLoop,
  releaseNextQueuedMessage,
  type QueueSettlement,
} from "./messageQueue";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});

function track(promise: Promise<QueueSettlement>) {
  const seen: { value?: QueueSettlement } = {};
  void promise.then((value) => (seen.value = value));
  return seen;
}

describe("MessageQueueStore", () => {
  it("hands the oldest entry back with its own text and leaves the rest", async () => {
    const queue = new MessageQueueStore();
    const first = track(queue.enqueue("r", "first"));
    const second = track(queue.enqueue("r", "second"));
    expect(queue.drainNext("r")?.message).toBe("first");
    await Promise.resolve();
    expect(first.value).toBe("first");
    expect(second.value).toBeUndefined();
    expect(queue.hasQueued("r")).toBe(true);
  });

  it("takes the whole queue in order without settling anyone", async () => {
    const queue = new MessageQueueStore();
    const a = track(queue.enqueue("r", "a"));
    track(queue.enqueue("r", "b"));
    expect(queue.drainQueue("r").map((entry) => entry.message)).toEqual(["a", "b"]);
    await Promise.resolve();
    expect(a.value).toBeUndefined();
    expect(queue.hasQueued("r")).toBe(false);
    expect(queue.drainNext("r")).toBeUndefined();
  });

  it("keeps rooms apart and answers for rooms it never saw", () => {
    const queue = new MessageQueueStore();
    queue.setRunning("a", true);
    void queue.enqueue("a", "x");
    expect([queue.isRunning("a"), queue.isRunning("b"), queue.hasQueued("b")]).toEqual([true, false, false]);
    expect(queue.drainQueue("never")).toEqual([]);
  });

  it("settles the waiting senders of a removed room as dropped", async () => {
    const queue = new MessageQueueStore();
    const waiting = track(queue.enqueue("gone", "hello"));
    queue.removeRoom("gone");
    await Promise.resolve();
    expect(waiting.value).toEqual({ batched: true, dropped: true });
    expect(queue.hasQueued("gone")).toBe(false);
  });
});

describe("the chat page's entry points", () => {
  it("releases a queued text only while no loop runs in the room", async () => {
    const waiting = track(queueMessageDuringLoop("page-room", "later"));
    MessageQueue.setRunning("page-room", true);
    expect(isAgentLoopRunning("page-room")).toBe(true);
    expect(releaseNextQueuedMessage("page-room")).toBeUndefined();
    MessageQueue.setRunning("page-room", false);
    expect(releaseNextQueuedMessage("page-room")?.message).toBe("later");
    await Promise.resolve();
    expect(waiting.value).toBe("later");
  });

  it("settles a discarded room's queue", async () => {
    const waiting = track(queueMessageDuringLoop("deleted-room", "hi"));
    discardRoomQueue("deleted-room");
    await Promise.resolve();
    expect(waiting.value).toEqual({ batched: true, dropped: true });
  });

  it.each([
    [true, true],
    [false, false],
    ["true", false],
    [1, false],
    [undefined, false],
  ])("agentToolsActive(%j) is %s", (flag, expected) => {
    expect(agentToolsActive(flag)).toBe(expected);
  });
});
