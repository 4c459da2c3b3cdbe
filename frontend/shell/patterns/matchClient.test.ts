import { describe, expect, it } from "vitest";
import { makeGrep } from "../commands/grep";
import { makeSed } from "../commands/sed";
import { contextFor, type CommandContext, type ShellCommand } from "../command";
import { makeFixture } from "../testing/fixture";
import type { MatchRequest } from "./engine";
import {
  answerMatchRequest,
  createMatchService,
  matchingExceeded,
  type MatchClock,
  type MatchReply,
  type MatchWorkerLike,
} from "./matchClient";

/** A clock the test moves by hand, with timers that fire when it passes them. */
class ManualClock implements MatchClock {
  time = 0;
  private timers = new Map<number, { at: number; callback: () => void }>();
  private nextHandle = 1;
  now = () => this.time;
  setTimeout = (callback: () => void, ms: number) => {
    const handle = this.nextHandle++;
    this.timers.set(handle, { at: this.time + ms, callback });
    return handle;
  };
  clearTimeout = (handle: unknown) => {
    this.timers.delete(handle as number);
  };
  advance(ms: number) {
    this.time += ms;
    for (const [handle, timer] of [...this.timers]) {
      if (timer.at <= this.time) {
        this.timers.delete(handle);
        timer.callback();
      }
    }
  }
}

/** A worker that answers only when told to (or never, like one stuck in a backtracking pattern). */
class FakeWorker implements MatchWorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: { id: number; request: MatchRequest }[] = [];
  terminated = false;
  postMessage(message: unknown) {
    this.received.push(message as { id: number; request: MatchRequest });
  }
  terminate() {
    this.terminated = true;
  }
  /** Answers the oldest request as the real worker would. */
  answer() {
    const { id, request } = this.received.shift()!;
    this.onmessage?.({ data: answerMatchRequest(id, request) } as MessageEvent);
  }
  reply(data: MatchReply) {
    this.onmessage?.({ data } as MessageEvent);
  }
  fail() {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
}

const GREP: MatchRequest = {
  kind: "grep",
  spec: {
    patterns: ["b"],
    fixed: false,
    ignoreCase: false,
    extended: false,
    invert: false,
    lineNumbers: true,
    mode: "lines",
  },
  items: [{ text: "a\nb\n", prefix: "" }],
};

function setup() {
  const clock = new ManualClock();
  const workers: FakeWorker[] = [];
  const service = createMatchService({
    makeWorker: () => {
      const worker = new FakeWorker();
      workers.push(worker);
      return worker;
    },
    clock,
    budgetMs: 5000,
  });
  return { clock, workers, service };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the matching budget", () => {
  it("answers through the worker and keeps it for the next command", async () => {
    const { workers, service } = setup();
    const first = service.session("grep").run(GREP);
    workers[0].answer();
    expect(await first).toEqual([{ selected: 1, output: "2:b\n" }]);
    const second = service.session("grep").run(GREP);
    expect(workers).toHaveLength(1);
    workers[0].answer();
    await second;
  });

  it("ends an overrunning worker at the budget, and the next command gets a fresh one", async () => {
    const { clock, workers, service } = setup();
    const outcome = service
      .session("grep")
      .run(GREP)
      .catch((error: Error) => error.message);
    clock.advance(4999);
    await tick();
    expect(workers[0].terminated).toBe(false);
    clock.advance(1);
    expect(await outcome).toBe("grep: pattern matching exceeded 5 s; simplify the pattern");
    expect(workers[0].terminated).toBe(true);
    // A late answer from the ended worker changes nothing.
    workers[0].answer();

    const next = service.session("sed").run(GREP);
    expect(workers).toHaveLength(2);
    workers[1].answer();
    await expect(next).resolves.toHaveLength(1);
  });

  it("shares one budget between the requests of one command", async () => {
    const { clock, workers, service } = setup();
    const session = service.session("sed");
    const first = session.run(GREP);
    clock.advance(3000);
    workers[0].answer();
    await first;
    const second = session.run(GREP).catch((error: Error) => error.message);
    clock.advance(2000);
    expect(await second).toBe(matchingExceeded("sed"));
    // Spent: nothing more may run in this command.
    await expect(session.run(GREP)).rejects.toThrow(matchingExceeded("sed"));
  });

  it("passes the worker's own failures on", async () => {
    const { workers, service } = setup();
    const run = service.session("grep").run(GREP);
    workers[0].reply({ id: workers[0].received[0].id, ok: false, message: "output exceeds 16 MB" });
    await expect(run).rejects.toThrow("output exceeds 16 MB");
  });

  it("matches on this thread when the worker cannot load, and stops trying workers", async () => {
    const { workers, service } = setup();
    const run = service.session("grep").run(GREP);
    workers[0].fail();
    expect(await run).toEqual([{ selected: 1, output: "2:b\n" }]);
    await service.session("grep").run(GREP);
    expect(workers).toHaveLength(1);
  });

  it("checks the budget between lines where there is no worker", async () => {
    let time = 0;
    const service = createMatchService({
      makeWorker: () => null,
      // Every look at the clock costs a millisecond, so 20,000 lines outlast the budget.
      clock: { now: () => time++, setTimeout: () => 0, clearTimeout: () => {} },
      budgetMs: 5,
    });
    const small = service.session("grep").run(GREP);
    await expect(small).resolves.toHaveLength(1);
    const big: MatchRequest = { ...GREP, items: [{ text: "a\n".repeat(20_000), prefix: "" }] };
    await expect(service.session("grep").run(big)).rejects.toThrow(matchingExceeded("grep"));
  });
});

function context(
  command: ShellCommand,
  f: ReturnType<typeof makeFixture>,
  name: string,
  args: string[],
): CommandContext {
  return contextFor(command, {
    name,
    args,
    stdin: "",
    options: {},
    view: f.fs,
    dispatch: () => Promise.reject(new Error("unused")),
  });
}

describe("grep and sed over a stuck worker", () => {
  const stuck = (command: (service: () => ReturnType<typeof createMatchService>) => ShellCommand) => {
    const { clock, service } = setup();
    return { clock, command: command(() => service) };
  };

  it("fail grep with the budget's text", async () => {
    const f = makeFixture({ "/t/evil.txt": "a".repeat(60) + "\n" });
    const { clock, command } = stuck(makeGrep);
    const run = Promise.resolve(command.run(context(command, f, "grep", ["\\(a\\|aa\\)*b", "/t/evil.txt"])));
    const outcome = run.catch((error: Error) => error.message);
    await tick();
    clock.advance(5000);
    expect(await outcome).toBe("grep: pattern matching exceeded 5 s; simplify the pattern");
  });

  it("leave every file of sed -i untouched", async () => {
    const f = makeFixture({ "/t/a.txt": "aaa\n", "/t/b.txt": "aab\n" });
    const { clock, command } = stuck(makeSed);
    const run = Promise.resolve(
      command.run(context(command, f, "sed", ["-i", "s/\\(a\\|aa\\)*b/x/", "/t/a.txt", "/t/b.txt"])),
    );
    const outcome = run.catch((error: Error) => error.message);
    await tick();
    clock.advance(5000);
    expect(await outcome).toBe("sed: pattern matching exceeded 5 s; simplify the pattern");
    expect([f.text("/t/a.txt"), f.text("/t/b.txt")]).toEqual(["aaa\n", "aab\n"]);
  });
});
