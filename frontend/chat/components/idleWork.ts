// Work that can wait a moment (highlighting, rendering replies out of sight) runs in short
// slices between the page's own tasks, newest first: what was asked for last is what the user
// is looking at.
const SLICE_MS = 12;
const queue: (() => void)[] = [];
let scheduled = false;

function runSlice(): void {
  scheduled = false;
  const end = performance.now() + SLICE_MS;
  while (queue.length > 0 && performance.now() < end) {
    const job = queue.pop() as () => void;
    try {
      job();
    } catch (err) {
      console.warn("Deferred view work failed:", err);
    }
  }
  schedule();
}

function schedule(): void {
  if (scheduled || queue.length === 0) return;
  scheduled = true;
  setTimeout(runSlice, 0);
}

export function scheduleIdleWork(job: () => void): void {
  queue.push(job);
  schedule();
}
