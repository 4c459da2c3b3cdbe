import { describe, expect, it, vi } from "vitest";
import { createMarkdownBudget, SYNC_PARSE_CHARS, type ParseWorkerLike } from "./markdownBudget";

class FakeWorker implements ParseWorkerLike {
  posted: { id: number; text: string }[] = [];
  terminated = false;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  postMessage(message: unknown) {
    this.posted.push(message as { id: number; text: string });
  }
  terminate() {
    this.terminated = true;
  }
  say(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  answer() {
    this.say({ id: this.posted.at(-1)?.id });
  }
  fail() {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
}

function harness() {
  const workers: FakeWorker[] = [];
  let now = 0;
  const timers: { at: number; run: () => void; live: boolean }[] = [];
  const budget = createMarkdownBudget({
    makeWorker: () => {
      const worker = new FakeWorker();
      workers.push(worker);
      return worker;
    },
    clock: {
      setTimeout: (run, ms) => {
        const timer = { at: now + ms, run, live: true };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (handle) => {
        (handle as { live: boolean }).live = false;
      },
    },
    budgetMs: 150,
    loadMs: 1000,
  });
  const advance = (ms: number) => {
    now += ms;
    for (const timer of timers) {
      if (timer.live && timer.at <= now) {
        timer.live = false;
        timer.run();
      }
    }
  };
  const changes = vi.fn();
  budget.subscribe(changes);
  return { budget, workers, advance, changes };
}

const long = (tag: string) => tag + "x".repeat(SYNC_PARSE_CHARS);

describe("the Markdown budget", () => {
  it("lets a short reply through without a worker", () => {
    const h = harness();
    h.budget.request("short *text*");
    expect(h.budget.peek("short *text*")).toBe("fast");
    expect(h.workers).toHaveLength(0);
  });

  it("times long replies one after another once the worker has loaded, and remembers them", () => {
    const h = harness();
    h.budget.request(long("a"));
    h.budget.request(long("b"));
    expect(h.budget.peek(long("a"))).toBe("pending");
    const [worker] = h.workers;
    h.advance(500); // loading takes no reply's time
    expect(worker.posted).toHaveLength(0);
    worker.say({ ready: true });
    expect(worker.posted.map((p) => p.text)).toEqual([long("a")]);
    h.advance(100);
    worker.answer();
    expect(h.budget.peek(long("a"))).toBe("fast");
    expect(worker.posted.map((p) => p.text)).toEqual([long("a"), long("b")]);
    worker.say({ id: worker.posted[0].id }); // a late answer for another trial changes nothing
    expect(h.budget.peek(long("b"))).toBe("pending");
    worker.answer();
    expect(h.budget.peek(long("b"))).toBe("fast");
    h.budget.request(long("a"));
    expect(worker.posted).toHaveLength(2);
    expect(h.changes).toHaveBeenCalledTimes(2);
  });

  it("ends a worker that overruns, calls that reply slow and goes on with a new worker", () => {
    const h = harness();
    h.budget.request(long("hostile"));
    h.budget.request(long("next"));
    h.workers[0].say({ ready: true });
    h.advance(150);
    expect(h.workers[0].terminated).toBe(true);
    expect(h.budget.peek(long("hostile"))).toBe("slow");
    expect(h.workers).toHaveLength(2);
    h.workers[1].say({ ready: true });
    h.workers[1].answer();
    expect(h.budget.peek(long("next"))).toBe("fast");
  });

  it.each([
    ["cannot load", (h: ReturnType<typeof harness>) => h.workers[0].fail()],
    ["never loads", (h: ReturnType<typeof harness>) => h.advance(1000)],
    [
      "dies while parsing",
      (h: ReturnType<typeof harness>) => {
        h.workers[0].say({ ready: true });
        h.workers[0].fail();
      },
    ],
  ])("a worker that %s lets every reply through, as without workers", (_, arrange) => {
    const h = harness();
    h.budget.request(long("a"));
    h.budget.request(long("b"));
    arrange(h);
    expect([h.budget.peek(long("a")), h.budget.peek(long("b")), h.budget.peek(long("c"))]).toEqual([
      "fast",
      "fast",
      "fast",
    ]);
    expect(h.changes).toHaveBeenCalled();
    h.budget.request(long("c"));
    expect(h.workers).toHaveLength(1);
  });

  it("without workers every reply goes ahead", () => {
    const budget = createMarkdownBudget({
      makeWorker: null,
      clock: { setTimeout: () => 0, clearTimeout: () => {} },
      budgetMs: 150,
    });
    budget.request(long("a"));
    expect(budget.peek(long("a"))).toBe("fast");
  });
});
