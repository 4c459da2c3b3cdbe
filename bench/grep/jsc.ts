// JavaScriptCore side of the benchmark (Debian's `jsc` shell, the engine family of the app's
// web view): our grep and sed alone, with digests of their output to compare with Node's.
import "./jscGlobals";
import { makeCorpus, setUpOurs, timeOurs } from "./bench";

declare const print: (text: string) => void;
declare const preciseTime: () => number;
/** Ends the shell at once: timers the stand-ins cannot cancel would keep it alive. */
declare const quit: () => void;
const g = globalThis as Record<string, unknown>;
const rounds = 5;
setUpOurs(makeCorpus())
  .then((ours) => timeOurs(ours, () => preciseTime() * 1000, rounds))
  .then(
    (figures) => print(JSON.stringify({ engine: "JavaScriptCore (jsc shell)", worker: typeof g.Worker !== "undefined", figures })),
    (error) => print(JSON.stringify({ error: String(error?.stack ?? error) })),
  )
  .then(() => quit());
