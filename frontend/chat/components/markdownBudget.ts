// Whether a reply's Markdown parses quickly enough to be parsed on the page's thread. Some
// shapes of text (runs of emphasis delimiters, thousands of headings or brackets) take the
// parser seconds, and a running parse cannot be interrupted from inside its thread; so a long
// reply is parsed first in a worker, against the clock. One that overruns is shown as plain
// text, and its worker is terminated and replaced.

/** Replies this short parse in well under the budget whatever they hold. */
export const SYNC_PARSE_CHARS = 3_000;
/** What a reply's parse may take in the worker; parsing it again here takes about as long. */
export const PARSE_BUDGET_MS = 150;
/** A worker that has not loaded by then is taken for one that never will. */
export const WORKER_LOAD_MS = 10_000;

export type ParseVerdict = "fast" | "slow" | "pending";

/** The part of a Worker this needs (so tests can hand in a stand-in). */
export interface ParseWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export interface BudgetClock {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface BudgetEnvironment {
  /** Makes a worker; null where none can run (then every reply counts as fast). */
  makeWorker: (() => ParseWorkerLike) | null;
  clock: BudgetClock;
  budgetMs: number;
  loadMs?: number;
}

export interface MarkdownBudget {
  /** What is known of the text: long texts not yet tried are "pending". */
  peek(text: string): ParseVerdict;
  /** Starts the text's trial unless it is known or queued. */
  request(text: string): void;
  /** Called whenever a trial ended. */
  subscribe(listener: () => void): () => void;
}

/** Verdicts kept; a room rarely holds this many long replies. */
const REMEMBERED = 500;

export function createMarkdownBudget(env: BudgetEnvironment): MarkdownBudget {
  const verdicts = new Map<string, "fast" | "slow">();
  const queued = new Set<string>();
  const listeners = new Set<() => void>();
  let worker: ParseWorkerLike | null = null;
  let unavailable = env.makeWorker === null;
  let busy = false;
  let nextId = 1;

  const remember = (text: string, verdict: "fast" | "slow") => {
    verdicts.set(text, verdict);
    if (verdicts.size > REMEMBERED) verdicts.delete(verdicts.keys().next().value as string);
  };

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  const giveUpWorkers = () => {
    unavailable = true;
    worker = null;
    // Whatever waited goes ahead as it would have without a worker.
    queued.clear();
  };

  // A new worker says when it has loaded; its loading is no part of any reply's budget.
  const start = (): ParseWorkerLike | null => {
    let made: ParseWorkerLike | null = null;
    try {
      made = env.makeWorker ? env.makeWorker() : null;
    } catch {
      made = null;
    }
    if (!made) return null;
    const loading = made;
    const fail = () => {
      env.clock.clearTimeout(timer);
      loading.onmessage = null;
      loading.onerror = null;
      loading.terminate();
      busy = false;
      giveUpWorkers();
      notify();
    };
    const timer = env.clock.setTimeout(fail, env.loadMs ?? WORKER_LOAD_MS);
    loading.onmessage = (event: MessageEvent) => {
      if ((event.data as { ready?: unknown } | null)?.ready !== true) return;
      env.clock.clearTimeout(timer);
      loading.onmessage = null;
      loading.onerror = null;
      busy = false;
      pump();
    };
    loading.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      // A worker that cannot load is not tried again.
      fail();
    };
    busy = true;
    return made;
  };

  const pump = () => {
    if (busy) return;
    const text = queued.values().next().value as string | undefined;
    if (text === undefined) return;
    if (!worker) {
      worker = start();
      if (!worker) {
        giveUpWorkers();
        notify();
      }
      return;
    }
    queued.delete(text);
    const current = worker;
    const id = nextId++;
    busy = true;
    const finish = () => {
      env.clock.clearTimeout(timer);
      current.onmessage = null;
      current.onerror = null;
      busy = false;
    };
    const timer = env.clock.setTimeout(() => {
      finish();
      current.terminate();
      worker = null;
      remember(text, "slow");
      notify();
      pump();
    }, env.budgetMs);
    current.onmessage = (event: MessageEvent) => {
      if ((event.data as { id?: unknown } | null)?.id !== id) return;
      finish();
      remember(text, "fast");
      notify();
      pump();
    };
    current.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      finish();
      current.terminate();
      giveUpWorkers();
      notify();
    };
    current.postMessage({ id, text });
  };

  return {
    peek(text) {
      if (text.length <= SYNC_PARSE_CHARS || unavailable) return "fast";
      return verdicts.get(text) ?? "pending";
    },
    request(text) {
      if (text.length <= SYNC_PARSE_CHARS || unavailable || verdicts.has(text) || queued.has(text)) return;
      queued.add(text);
      pump();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

let shared: MarkdownBudget | null = null;

/** The page-wide budget the message view asks. */
export function markdownBudget(): MarkdownBudget {
  shared ??= createMarkdownBudget({
    makeWorker:
      typeof Worker === "undefined"
        ? null
        : // The literal form lets the bundler emit the worker as its own chunk.
          () => new Worker(new URL("./markdownParseWorker.ts", import.meta.url), { type: "module" }),
    clock: {
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    budgetMs: PARSE_BUDGET_MS,
  });
  return shared;
}
