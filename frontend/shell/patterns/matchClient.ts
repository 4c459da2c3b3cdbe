// Runs grep's and sed's matching off the page's thread with a wall-clock budget per command.
// A backtracking pattern such as \(a\|aa\)*b can run for minutes on a short line and no
// running RegExp can be interrupted from inside its thread, so the page keeps only the clock:
// a worker that overruns is terminated and replaced, and the command fails with a plain text.

import { runMatchRequest, type MatchRequest, type MatchResults } from "./engine";

export const MATCH_BUDGET_MS = 5000;

export const matchingExceeded = (program: string) => `${program}: pattern matching exceeded 5 s; simplify the pattern`;

/** The part of a Worker this client needs (so tests can hand in a stand-in). */
export interface MatchWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export interface MatchClock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface MatchEnvironment {
  /** A new worker, or null where none can run (then matching happens on this thread). */
  makeWorker: () => MatchWorkerLike | null;
  clock: MatchClock;
  budgetMs: number;
}

export type MatchReply = { id: number; ok: true; results: MatchResults } | { id: number; ok: false; message: string };

/** What the worker answers for one request. */
export function answerMatchRequest(id: number, request: MatchRequest): MatchReply {
  try {
    return { id, ok: true, results: runMatchRequest(request) };
  } catch (error) {
    return { id, ok: false, message: error instanceof Error ? error.message : String(error) };
  }
}

/** The matching of one command: every request it makes draws on the same budget. */
export interface MatchSession {
  run(request: MatchRequest): Promise<MatchResults>;
}

export interface MatchService {
  session(program: string): MatchSession;
}

/** Idle workers kept for the next command; more would only hold memory. */
const IDLE_WORKERS = 2;

export function createMatchService(env: MatchEnvironment): MatchService {
  const idle: MatchWorkerLike[] = [];
  let workersUnavailable = false;
  let nextId = 1;

  const acquire = (): MatchWorkerLike | null => {
    if (workersUnavailable) return null;
    const ready = idle.pop();
    if (ready) return ready;
    try {
      const worker = env.makeWorker();
      if (!worker) workersUnavailable = true;
      return worker;
    } catch {
      workersUnavailable = true;
      return null;
    }
  };

  const release = (worker: MatchWorkerLike) => {
    worker.onmessage = null;
    worker.onerror = null;
    if (idle.length < IDLE_WORKERS) idle.push(worker);
    else worker.terminate();
  };

  return {
    session(program) {
      let spent = 0;
      const exceeded = () => new Error(matchingExceeded(program));

      const runHere = (request: MatchRequest, remaining: number): MatchResults => {
        // On this thread a single long RegExp call cannot be stopped; the budget is checked
        // between lines, and a run that ended past it still fails, as it would in a worker.
        const start = env.clock.now();
        const checkpoint = () => {
          if (env.clock.now() - start > remaining) throw exceeded();
        };
        try {
          return runMatchRequest(request, checkpoint);
        } finally {
          spent += env.clock.now() - start;
          if (spent > env.budgetMs) throw exceeded();
        }
      };

      return {
        run(request) {
          const remaining = env.budgetMs - spent;
          if (remaining <= 0) return Promise.reject(exceeded());
          const worker = acquire();
          if (!worker) {
            try {
              return Promise.resolve(runHere(request, remaining));
            } catch (error) {
              return Promise.reject(error);
            }
          }
          return new Promise<MatchResults>((resolve, reject) => {
            const id = nextId++;
            const start = env.clock.now();
            let settled = false;
            const finish = () => {
              settled = true;
              env.clock.clearTimeout(timer);
              spent += env.clock.now() - start;
            };
            const timer = env.clock.setTimeout(() => {
              if (settled) return;
              settled = true;
              spent = env.budgetMs;
              worker.onmessage = null;
              worker.onerror = null;
              worker.terminate();
              reject(exceeded());
            }, remaining);
            worker.onmessage = (event: MessageEvent) => {
              const reply = event.data as MatchReply;
              if (settled || reply.id !== id) return;
              finish();
              release(worker);
              if (reply.ok) resolve(reply.results);
              else reject(new Error(reply.message));
            };
            worker.onerror = (event: ErrorEvent) => {
              event.preventDefault?.();
              if (settled) return;
              // A worker that cannot load (or died) is not retried; this request runs here.
              finish();
              worker.terminate();
              workersUnavailable = true;
              try {
                resolve(runHere(request, env.budgetMs - spent));
              } catch (error) {
                reject(error);
              }
            };
            worker.postMessage({ id, request });
          });
        },
      };
    },
  };
}

function makeModuleWorker(): MatchWorkerLike | null {
  if (typeof Worker === "undefined") return null;
  // The literal form lets the bundler emit the worker as its own chunk.
  return new Worker(new URL("./matchWorker.ts", import.meta.url), { type: "module" });
}

const realClock: MatchClock = {
  now: () => performance.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

let shared: MatchService | null = null;

/** The page-wide service that grep and sed use. */
export function defaultMatchService(): MatchService {
  shared ??= createMatchService({ makeWorker: makeModuleWorker, clock: realClock, budgetMs: MATCH_BUDGET_MS });
  return shared;
}
