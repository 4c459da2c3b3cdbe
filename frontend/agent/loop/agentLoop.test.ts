import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellResult } from "../../shell/types";
import { EXEC_INLINE_NO_BACKTICK } from "../grammar/execGrammar";
import {
  CLIP_NOTICE,
  EMPTY_FOLLOW_UP_ERROR,
  EMPTY_SUCCESS,
  MALFORMED_REPLIES_ERROR,
  clipOutput,
  depthLimitNotice,
  executeExecBlock,
  formatCommandOutput,
  runAgentLoop,
  syntaxReport,
  type AgentLoopCallbacks,
  type AgentReply,
  type ShellRunner,
} from "./agentLoop";
import { MessageQueue, queueMessageDuringLoop, type QueueSettlement } from "./messageQueue";

const result = (stdout: unknown, stderr: unknown, exitCode: number) => ({ stdout, stderr, exitCode }) as ShellResult;

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ["log", "warn", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("formatCommandOutput", () => {
  const cases: [string, ShellResult, string][] = [
    ["stdout only", result("a.txt", "", 0), "[exit code: 0]\na.txt"],
    ["stdout and stderr", result("x", "warn", 0), "[exit code: 0]\nx\n[stderr] warn"],
    ["stderr only", result("", "e", 1), "[exit code: 1]\n[stderr] e"],
    ["no output, success", result("", "", 0), `[exit code: 0]\n${EMPTY_SUCCESS}`],
    ["no output, failure", result("", "", 3), "[exit code: 3]\n(command failed with exit code 3)"],
    ["white space only counts as none", result(" \n\t", "", 0), `[exit code: 0]\n${EMPTY_SUCCESS}`],
    ["a list is joined with line feeds", result(["a", "b"], "", 0), "[exit code: 0]\na\nb"],
    ["a value that is not text is converted", result(42, undefined, 0), "[exit code: 0]\n42"],
    ["absent fields are empty", result(undefined, null, 2), "[exit code: 2]\n(command failed with exit code 2)"],
  ];
  it.each(cases)("%s", (_name, shell, expected) => {
    expect(formatCommandOutput(shell)).toBe(expected);
  });

  it("clips long output to its head and tail, behind the header", () => {
    const text = "h".repeat(12_000) + "m".repeat(1) + "t".repeat(4_000);
    expect(formatCommandOutput(result(text, "", 0))).toBe(
      "[exit code: 0]\n" + "h".repeat(12_000) + CLIP_NOTICE + "t".repeat(4_000),
    );
  });
});

describe("clipOutput", () => {
  it("keeps a text of exactly the limit whole", () => {
    const text = "x".repeat(16_000);
    expect(clipOutput(text)).toBe(text);
  });

  it("never splits a surrogate pair at either cut", () => {
    const emoji = "\u{1F600}";
    // The pair straddles unit 12,000 and the tail's first unit.
    const text = "a".repeat(11_999) + emoji + "b".repeat(5_000) + emoji + "c".repeat(3_999);
    const tailStart = text.length - 4_000;
    expect(text.charCodeAt(tailStart)).toBe(emoji.charCodeAt(1));
    expect(clipOutput(text)).toBe("a".repeat(11_999) + CLIP_NOTICE + "c".repeat(3_999));
  });
});

describe("executeExecBlock", () => {
  it("reports syntax without running anything or calling back", async () => {
    const run = vi.fn<ShellRunner>();
    const onCommandStart = vi.fn();
    const outcome = await executeExecBlock("(exec: ls)", { onCommandStart }, { runShellCommand: run });
    expect(outcome).toEqual({
      command: null,
      exitCode: 2,
      formatError: true,
      output: syntaxReport(EXEC_INLINE_NO_BACKTICK),
    });
    expect(outcome?.output).toBe(
      "[command syntax error; no command executed, no files changed] The inline exec command needs an opening backtick.\nReissue one complete command. For multiline code use a fenced block whose opening line is ```exec and closing line is ```. Do not guess that a write succeeded.",
    );
    expect(run).not.toHaveBeenCalled();
    expect(onCommandStart).not.toHaveBeenCalled();
  });

  it("gives nothing for a reply without a command", async () => {
    const run = vi.fn<ShellRunner>();
    expect(await executeExecBlock("just prose", {}, { runShellCommand: run })).toBeUndefined();
    expect(run).not.toHaveBeenCalled();
  });

  it("answers a fast command only after 500 ms, with the result handed to the callbacks", async () => {
    const run = vi.fn<ShellRunner>(
      () => new Promise((resolve) => setTimeout(() => resolve(result("a.txt\n", "", 0)), 10)),
    );
    const onCommandStart = vi.fn();
    const onCommandResult = vi.fn();
    let settled = false;
    const pending = executeExecBlock("(exec: `ls`)", { onCommandStart, onCommandResult }, { runShellCommand: run });
    void pending.then(() => (settled = true));
    expect(onCommandStart).toHaveBeenCalledWith("ls");
    expect(run).toHaveBeenCalledWith("ls");
    await vi.advanceTimersByTimeAsync(499);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect(await pending).toEqual({ command: "ls", output: "[exit code: 0]\na.txt\n", exitCode: 0 });
    expect(onCommandResult).toHaveBeenCalledWith("ls", {
      stdout: "a.txt\n",
      stderr: "",
      exitCode: 0,
      output: "[exit code: 0]\na.txt\n",
      command: "ls",
    });
  });

  it("takes no extra pause after a slow command", async () => {
    const run: ShellRunner = () => new Promise((resolve) => setTimeout(() => resolve(result("", "", 0)), 800));
    let settled = false;
    void executeExecBlock("(exec: `sleep`)", {}, { runShellCommand: run }).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(800);
    expect(settled).toBe(true);
  });

  it("turns a thrown run into the failure text, after the same floor", async () => {
    const onCommandResult = vi.fn();
    const run: ShellRunner = () => Promise.reject(new Error("boom"));
    let settled = false;
    const pending = executeExecBlock("(exec: `ls`)", { onCommandResult }, { runShellCommand: run });
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(499);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual({ command: "ls", output: "Error executing command: boom", exitCode: 1 });
    expect(onCommandResult).toHaveBeenCalledWith("ls", {
      stdout: "",
      stderr: "Error executing command: boom",
      output: "Error executing command: boom",
      exitCode: 1,
      command: "ls",
    });
  });

  it("clips a long thrown message like any output", async () => {
    const run: ShellRunner = () => Promise.reject(new Error("e".repeat(20_000)));
    const pending = executeExecBlock("(exec: `ls`)", {}, { runShellCommand: run });
    await vi.advanceTimersByTimeAsync(500);
    const { output } = (await pending)!;
    expect(output.startsWith("Error executing command: eee")).toBe(true);
    expect(output).toContain(CLIP_NOTICE);
    expect(output.length).toBe(12_000 + CLIP_NOTICE.length + 4_000);
  });
});

// A model that answers each follow-up from a script and a shell that answers at once.
interface Harness {
  callbacks: AgentLoopCallbacks & { [K in keyof Required<AgentLoopCallbacks>]: ReturnType<typeof vi.fn> };
  sent: { text: string; queued: string[] }[];
  events: string[];
  run: ReturnType<typeof vi.fn<ShellRunner>>;
}

function harness(answers: (AgentReply | undefined | (() => never))[] = [], shell?: ShellRunner): Harness {
  const sent: { text: string; queued: string[] }[] = [];
  const events: string[] = [];
  const script = [...answers];
  const run = vi.fn<ShellRunner>(shell ?? (async (line) => result(`ran ${line}`, "", 0)));
  const callbacks = {
    submitSystemMessage: vi.fn(async (_room: string, text: string, queued: string[]) => {
      sent.push({ text, queued });
      events.push("submit");
      const next = script.shift();
      return typeof next === "function" ? next() : next;
    }),
    onLoopStart: vi.fn(() => events.push("start")),
    onLoopEnd: vi.fn(() => events.push("end")),
    onCommandStart: vi.fn(),
    onCommandResult: vi.fn(),
    onDepthLimitHit: vi.fn(),
    onLoopError: vi.fn((_room: string, error: Error) => events.push(`error: ${error.message}`)),
  };
  return { callbacks, sent, events, run };
}

async function loop(
  h: Harness,
  reply: AgentReply,
  options: Parameters<typeof runAgentLoop>[3] = {},
  room = "room-1",
): Promise<void> {
  const done = runAgentLoop(room, reply, h.callbacks, options, { runShellCommand: h.run });
  await vi.runAllTimersAsync();
  await done;
}

describe("runAgentLoop", () => {
  it("runs until the limit and sends the notice with the last output", async () => {
    const h = harness(Array.from({ length: 10 }, (_, i) => `again (exec: \`step${i + 2}\`)`));
    await loop(h, "(exec: `step1`)", { maxDepth: 5 });
    expect(h.run.mock.calls.map(([line]) => line)).toEqual(["step1", "step2", "step3", "step4", "step5"]);
    expect(h.sent).toHaveLength(5);
    expect(h.sent[3].text).toBe("[exit code: 0]\nran step4");
    expect(h.sent[4].text).toBe("[exit code: 0]\nran step5\n\n" + depthLimitNotice(5));
    expect(h.callbacks.onDepthLimitHit).toHaveBeenCalledExactlyOnceWith(5);
    expect(h.callbacks.onLoopError).not.toHaveBeenCalled();
    expect(h.events).toEqual(["start", "submit", "submit", "submit", "submit", "submit", "end"]);
    expect(MessageQueue.getRoom("room-1")).toMatchObject({ running: false, depth: 0 });
  });

  it("has the depth-limit notice word for word", () => {
    expect(depthLimitNotice(5)).toBe(
      "[System: Command execution limit reached (5 command attempts, including syntax repairs). You cannot execute more commands in this turn. Please summarize what you've found so far and let the user know if additional commands would be needed to complete the task.]",
    );
  });

  it.each([
    ["the text of a number", "3", 3],
    ["a text the settings panel saved", "7", 7],
    ["an empty field", "", 5],
    ["zero", 0, 5],
    ["absent", undefined, 5],
  ])("reads the limit from %s", async (_name, maxDepth, expected) => {
    const h = harness(Array.from({ length: 12 }, () => "(exec: `again`)"));
    await loop(h, "(exec: `first`)", { maxDepth });
    expect(h.run).toHaveBeenCalledTimes(expected);
    expect(h.callbacks.onDepthLimitHit).toHaveBeenCalledExactlyOnceWith(expected);
    expect(h.sent.at(-1)?.text.endsWith(depthLimitNotice(expected))).toBe(true);
  });

  it("ends quietly when an answer holds no command", async () => {
    const h = harness(["Done, here is the summary."]);
    await loop(h, "(exec: `ls`)");
    expect(h.run).toHaveBeenCalledOnce();
    expect(h.events).toEqual(["start", "submit", "end"]);
  });

  it("counts a syntax report as an attempt and ends at the third malformed reply", async () => {
    const h = harness(["(exec: ls)", "(exec: ls)", "(exec: `never`)"]);
    await loop(h, "(exec: ls)", { maxDepth: 10 });
    expect(h.run).not.toHaveBeenCalled();
    expect(h.sent.map((s) => s.text)).toEqual([
      syntaxReport(EXEC_INLINE_NO_BACKTICK),
      syntaxReport(EXEC_INLINE_NO_BACKTICK),
    ]);
    expect(h.events).toEqual(["start", "submit", "submit", `error: ${MALFORMED_REPLIES_ERROR}`, "end"]);
  });

  it("counts malformed replies over the whole loop, not only in a row", async () => {
    const h = harness(["(exec: `ok1`)", "(exec: x)", "(exec: `ok2`)", "(exec: x)", "(exec: `never`)"]);
    await loop(h, "(exec: x)", { maxDepth: 10 });
    expect(h.run.mock.calls.map(([line]) => line)).toEqual(["ok1", "ok2"]);
    expect(h.sent).toHaveLength(4);
    expect(h.callbacks.onLoopError).toHaveBeenCalledExactlyOnceWith("room-1", new Error(MALFORMED_REPLIES_ERROR));
  });

  it("sends the syntax report of a first malformed reply as follow-up one", async () => {
    const h = harness(["fine"]);
    await loop(h, "(exec: `a`) (exec: `b`)", { maxDepth: 1 });
    expect(h.run).not.toHaveBeenCalled();
    expect(h.sent).toHaveLength(1);
    expect(h.sent[0].text.startsWith("[command syntax error;")).toBe(true);
    expect(h.sent[0].text.endsWith(depthLimitNotice(1))).toBe(true);
  });

  it.each([
    [
      "a thrown send",
      () => {
        throw new Error("network down");
      },
      "network down",
    ],
    ["an empty text", "", EMPTY_FOLLOW_UP_ERROR],
    ["an empty content", { content: "", jobId: "j2" }, EMPTY_FOLLOW_UP_ERROR],
    ["no answer", undefined, EMPTY_FOLLOW_UP_ERROR],
  ] as const)("stops on %s and still settles what the follow-up took", async (_name, answer, message) => {
    const h = harness([answer as AgentReply | (() => never)]);
    const slowShell: ShellRunner = () => new Promise((resolve) => setTimeout(() => resolve(result("x", "", 0)), 100));
    h.run.mockImplementation(slowShell);
    const done = runAgentLoop("room-err", "(exec: `ls`)", h.callbacks, {}, { runShellCommand: h.run });
    const queued = queueMessageDuringLoop("room-err", "are you there?");
    await vi.runAllTimersAsync();
    await done;
    expect(await queued).toEqual({ batched: true });
    expect(h.sent).toEqual([{ text: "[exit code: 0]\nx", queued: ["are you there?"] }]);
    expect(h.events).toEqual(["start", "submit", `error: ${message}`, "end"]);
    expect(MessageQueue.isRunning("room-err")).toBe(false);
  });

  it("reports a failed depth-limit send without examining any answer", async () => {
    const h = harness([
      () => {
        throw new Error("gone");
      },
    ]);
    await loop(h, "(exec: `ls`)", { maxDepth: 1 });
    expect(h.events).toEqual(["start", "submit", "error: gone", "end"]);
  });

  it("sends nothing when the room is switched off during a command", async () => {
    let enabled = true;
    const h = harness([], async () => {
      enabled = false;
      return result("x", "", 0);
    });
    await loop(h, "(exec: `ls`)", { isEnabled: () => enabled });
    expect(h.run).toHaveBeenCalledOnce();
    expect(h.sent).toEqual([]);
    expect(h.events).toEqual(["start", "end"]);
  });

  it("runs nothing when the room is off from the start", async () => {
    const h = harness();
    await loop(h, "(exec: `ls`)", { isEnabled: () => false });
    expect(h.run).not.toHaveBeenCalled();
    expect(h.events).toEqual(["start", "end"]);
  });

  it("batches text typed during a command and hands back text typed during the last follow-up", async () => {
    const room = "room-queue";
    const settled: Record<string, QueueSettlement> = {};
    const type = (text: string) => void queueMessageDuringLoop(room, text).then((value) => (settled[text] = value));
    const h = harness();
    h.callbacks.submitSystemMessage.mockImplementation(async (_room: string, text: string, queued: string[]) => {
      h.sent.push({ text, queued });
      if (h.sent.length === 1) return "(exec: `second`)";
      type("typed during the last follow-up");
      return "All done.";
    });
    h.run.mockImplementation(async (line: string) => {
      if (line === "first") {
        type("one");
        type("two");
      }
      return result("ok", "", 0);
    });
    let handedBackBeforeEnd: boolean | undefined;
    h.callbacks.onLoopEnd.mockImplementation(() => (handedBackBeforeEnd = MessageQueue.hasQueued(room) === false));
    await loop(h, "(exec: `first`)", {}, room);
    expect(handedBackBeforeEnd).toBe(false);
    expect(h.sent.map((s) => s.queued)).toEqual([["one", "two"], []]);
    expect(settled).toEqual({
      one: { batched: true },
      two: { batched: true },
      "typed during the last follow-up": "typed during the last follow-up",
    });
    expect(MessageQueue.hasQueued(room)).toBe(false);
  });

  it("hands the callbacks the reply record that carried the command, or an empty one", async () => {
    const h = harness([{ content: "(exec: `pwd`)", jobId: "job-2" }, "done"]);
    await loop(h, "(exec: `ls`)");
    expect(h.callbacks.onCommandStart.mock.calls).toEqual([
      ["ls", {}],
      ["pwd", { content: "(exec: `pwd`)", jobId: "job-2" }],
    ]);
    expect(h.callbacks.onCommandResult.mock.calls[1][2]).toEqual({ content: "(exec: `pwd`)", jobId: "job-2" });
  });

  it("ignores a second loop for a running room and runs loops of two rooms side by side", async () => {
    const a = harness(["done a"]);
    const b = harness(["done b"]);
    const second = harness();
    const first = runAgentLoop("room-a", "(exec: `a`)", a.callbacks, {}, { runShellCommand: a.run });
    await runAgentLoop("room-a", "(exec: `again`)", second.callbacks, {}, { runShellCommand: second.run });
    expect(second.run).not.toHaveBeenCalled();
    expect(Object.values(second.callbacks).every((fn) => fn.mock.calls.length === 0)).toBe(true);
    const other = runAgentLoop("room-b", "(exec: `b`)", b.callbacks, {}, { runShellCommand: b.run });
    expect(MessageQueue.isRunning("room-a") && MessageQueue.isRunning("room-b")).toBe(true);
    await vi.runAllTimersAsync();
    await Promise.all([first, other]);
    expect(a.sent.map((s) => s.text)).toEqual(["[exit code: 0]\nran a"]);
    expect(b.sent.map((s) => s.text)).toEqual(["[exit code: 0]\nran b"]);
  });

  it("ends through the same door when a page callback throws", async () => {
    const h = harness(["done"]);
    h.callbacks.onCommandStart.mockImplementation(() => {
      throw new Error("view gone");
    });
    await loop(h, "(exec: `ls`)", {}, "room-throw");
    expect(h.events).toEqual(["start", "error: view gone", "end"]);
    expect(MessageQueue.isRunning("room-throw")).toBe(false);
  });
});

describe("runAgentLoop over the virtual shell", () => {
  it("runs the reply's commands in the page's shell and sends their output back", async () => {
    const { makeFixture } = await import("../../shell/testing/fixture");
    const { createEntryPoints } = await import("../workspaceRouter");
    const fixture = makeFixture({ "/home/user/notes.txt": "remember\n" });
    const { runShellCommand } = createEntryPoints(fixture.fs);
    const h = harness([
      "Now a file:\n```exec\ncat > /tmp/out.txt <<'EOF'\nline one\nEOF\ncat /tmp/out.txt\n```",
      "Done.",
    ]);
    const done = runAgentLoop(
      "room-shell",
      "Let me look. (exec: `ls /home/user`)",
      h.callbacks,
      {},
      { runShellCommand },
    );
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    expect(h.sent[0].text.startsWith("[exit code: 0]\n")).toBe(true);
    expect(h.sent[0].text).toContain("notes.txt");
    expect(h.sent[1].text).toBe("[exit code: 0]\nline one\n");
    expect(fixture.text("/tmp/out.txt")).toBe("line one\n");
    expect(h.events.at(-1)).toBe("end");
  });
});
