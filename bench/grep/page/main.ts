// The benchmark inside the web engine the application uses: the workloads with matching in the
// real worker, and a backtracking pattern whose budget must end it while the page stays free.
import { MOUNT, makeCorpus, setUpOurs, timeOurs } from "../bench";

const EVIL_LINE = `grep -E '(a|aa)*b' ${MOUNT}/evil.txt`;

async function run(rounds: number) {
  const corpus = makeCorpus();
  // JavaScriptCore gives up on one such line after about a second (and calls it no match), so
  // it takes a few lines to reach the budget.
  corpus.files["evil.txt"] = ("a".repeat(60) + "\n").repeat(20);
  const ours = await setUpOurs(corpus);
  const figures = await timeOurs(ours, () => performance.now(), rounds);

  // A heartbeat on the page's thread: the longest gap between beats is the longest freeze.
  let longestGap = 0;
  let lastBeat = performance.now();
  const beat = setInterval(() => {
    const now = performance.now();
    longestGap = Math.max(longestGap, now - lastBeat);
    lastBeat = now;
  }, 10);
  const start = performance.now();
  const answer = await ours.run(EVIL_LINE);
  const elapsed = performance.now() - start;
  clearInterval(beat);
  return {
    engine: navigator.userAgent,
    worker: typeof Worker !== "undefined",
    figures,
    evil: { line: EVIL_LINE, elapsed, longestGap, stderr: answer.stderr, exitCode: answer.exitCode },
  };
}

(window as unknown as { grepBench: unknown }).grepBench = { run };
