import type { ShellCommand } from "../command";
import { success } from "../helpers";

export const SLEEP_ERRORS = {
  expectedSeconds: "sleep: expected seconds (0–60)",
  tooLong: "sleep: maximum duration is 60 seconds",
} as const;

const MAX_SECONDS = 60;
// Digits with an optional fraction, or a fraction alone: "5", "0.25", ".5"; not "5." or "1e1".
const SECONDS = /^(?:[0-9]+(?:\.[0-9]+)?|\.[0-9]+)$/;

/** Waits on a timer; the line's time budget cuts the wait short through the abort signal. */
export const sleep: ShellCommand = {
  name: "sleep",
  run: async ({ args, options }) => {
    if (args.length !== 1 || !SECONDS.test(args[0])) throw new Error(SLEEP_ERRORS.expectedSeconds);
    const seconds = Number(args[0]);
    if (seconds > MAX_SECONDS) throw new Error(SLEEP_ERRORS.tooLong);
    const signal = options.signal;
    await new Promise<void>((resolve) => {
      if (signal?.aborted) return resolve();
      const timer = setTimeout(done, seconds * 1000);
      function done() {
        clearTimeout(timer);
        signal?.removeEventListener("abort", done);
        resolve();
      }
      signal?.addEventListener("abort", done);
    });
    return success();
  },
};
