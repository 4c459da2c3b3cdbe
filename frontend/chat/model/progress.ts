// The progress bar of a running job: the service's own figure when it gives
// one, else an estimate from the time since the job was claimed, never above
// 95 % until the job ends; past the estimate the bar turns indeterminate.

export const PROGRESS_TICK_MS = 100;
export const PROGRESS_FINISH_MS = 400;
export const PROGRESS_CAP = 95;

export interface ProgressInput {
  estimatedMs?: number | null;
  /** When the job was claimed: an ISO text or milliseconds. */
  claimedAt?: string | number | null;
  status?: string | null;
  serverProgress?: number | null;
}

export interface ProgressView {
  visible: boolean;
  /** The percentage drawn, 0 to 100. */
  value: number;
  indeterminate: boolean;
  finishing: boolean;
}

function timeOf(value: string | number | null | undefined): number | null {
  if (value === null || value === undefined || value === "") return null;
  const ms = typeof value === "number" ? value : Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** The estimate alone: a percentage (0 to 95), or "over" once the estimate has passed. */
export function estimateProgress(estimatedMs: number, claimedAtMs: number, nowMs: number): number | "over" {
  const percent = Math.floor(((nowMs - claimedAtMs) / estimatedMs) * 100);
  if (percent >= 100) return "over";
  return Math.min(PROGRESS_CAP, Math.max(0, percent));
}

export interface ProgressClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realClock: ProgressClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

/**
 * The bar's state over time. `update` takes the pending job's facts whenever
 * they change; `subscribe` hears every change of the view. The bar keeps its
 * own 100 ms tick so the page around it need not re-render.
 */
export class ProgressTracker {
  private progress = 0;
  private over = false;
  private finishing = false;
  private visible = true;
  private input: ProgressInput = {};
  private tick: unknown = null;
  private hide: unknown = null;
  private readonly listeners = new Set<() => void>();
  private snapshot: ProgressView;

  constructor(private readonly clock: ProgressClock = realClock) {
    this.snapshot = this.compute();
  }

  view(): ProgressView {
    return this.snapshot;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private compute(): ProgressView {
    const server = typeof this.input.serverProgress === "number" ? this.input.serverProgress : null;
    // An ended job's bar is full, whatever the service's last figure was.
    const value = this.finishing ? 100 : (server ?? this.progress);
    const indeterminate =
      server === null && (timeOf(this.input.claimedAt) === null || !this.input.estimatedMs || this.over);
    return { visible: this.visible, value, indeterminate: indeterminate && !this.finishing, finishing: this.finishing };
  }

  private changed(): void {
    const next = this.compute();
    const prev = this.snapshot;
    if (
      next.visible === prev.visible &&
      next.value === prev.value &&
      next.indeterminate === prev.indeterminate &&
      next.finishing === prev.finishing
    ) {
      return;
    }
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }

  private stopTick(): void {
    if (this.tick !== null) this.clock.clearInterval(this.tick);
    this.tick = null;
  }

  update(input: ProgressInput): void {
    this.input = { ...input };
    this.stopTick();
    if (input.status !== "processing") {
      if (this.finishing) return;
      // What the bar showed until now decides: a bar that showed something fills before it goes.
      if (this.snapshot.visible && this.snapshot.value > 0) {
        this.finishing = true;
        this.progress = 100;
        this.changed();
        this.hide = this.clock.setTimeout(() => {
          this.hide = null;
          this.visible = false;
          this.progress = 0;
          this.finishing = false;
          this.over = false;
          this.changed();
        }, PROGRESS_FINISH_MS);
      } else {
        this.visible = false;
        this.changed();
      }
      return;
    }
    this.visible = true;
    this.finishing = false;
    if (this.hide !== null) {
      this.clock.clearTimeout(this.hide);
      this.hide = null;
    }
    const claimed = timeOf(input.claimedAt);
    const estimate = input.estimatedMs;
    if (typeof input.serverProgress === "number" || claimed === null || !estimate) {
      this.changed();
      return;
    }
    const step = () => {
      const estimateNow = estimateProgress(estimate, claimed, this.clock.now());
      if (estimateNow === "over") {
        this.over = true;
        this.stopTick();
      } else {
        this.progress = estimateNow;
      }
      this.changed();
    };
    step();
    if (!this.over) this.tick = this.clock.setInterval(step, PROGRESS_TICK_MS);
  }

  dispose(): void {
    this.stopTick();
    if (this.hide !== null) this.clock.clearTimeout(this.hide);
    this.hide = null;
    this.listeners.clear();
  }
}
