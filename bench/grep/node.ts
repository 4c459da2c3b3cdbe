// Node side of the benchmark: writes the corpus to a tmpfs folder, checks that our output and
// BusyBox's are byte-equal, then times both, alternating, and prints the figures as JSON.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { MOUNT, WORKLOADS, digest, makeCorpus, median, setUpOurs } from "./bench";

const ROUNDS = Number(process.env.BENCH_ROUNDS || 7);
const now = () => performance.now();

function busybox(args: string[]): { ms: number; stdout: string; status: number | null } {
  const start = now();
  const child = spawnSync("busybox", args, { encoding: "utf8", maxBuffer: 1 << 30, env: { LC_ALL: "C" } });
  return { ms: now() - start, stdout: child.stdout, status: child.status };
}

async function main() {
  const base = existsShm() ? "/dev/shm" : undefined;
  const dir = mkdtempSync(join(base ?? "/tmp", "grep-bench-"));
  try {
    const corpus = makeCorpus();
    // tmpfs lists a folder newest first; writing in reverse makes BusyBox walk it in name
    // order, the order our grep prints.
    for (const rel of Object.keys(corpus.files).sort().reverse()) {
      const path = join(dir, rel);
      mkdirSync(join(path, ".."), { recursive: true });
      writeFileSync(path, corpus.files[rel]);
    }
    const ours = await setUpOurs(corpus);

    const baseline: number[] = [];
    for (let k = 0; k < 5; k++) baseline.push(busybox(["true"]).ms);
    const spawnMs = median(baseline);

    const figures: Record<string, unknown> = {};
    for (const workload of WORKLOADS) {
      const mine = await ours.run(workload.ours);
      const theirs = busybox(workload.busybox(dir));
      const theirsMapped = theirs.stdout.split(dir).join(MOUNT);
      const equal = mine.stdout === theirsMapped && mine.stderr === "";
      const oursTimes: number[] = [];
      const refTimes: number[] = [];
      for (let k = 0; k < ROUNDS + 1; k++) {
        const start = now();
        await ours.run(workload.ours);
        const oursMs = now() - start;
        const refMs = Math.max(0, busybox(workload.busybox(dir)).ms - spawnMs);
        if (k > 0) {
          oursTimes.push(oursMs);
          refTimes.push(refMs);
        }
      }
      figures[workload.name] = {
        ours: median(oursTimes),
        ref: median(refTimes),
        equal,
        oursDigest: digest(mine.stdout),
        refDigest: digest(theirsMapped),
        exitCode: mine.exitCode,
        refStatus: theirs.status,
        stderr: mine.stderr.slice(0, 200),
      };
    }
    console.log(
      JSON.stringify({
        engine: "Node " + process.version + " (V8)",
        worker: typeof (globalThis as { Worker?: unknown }).Worker !== "undefined",
        tmp: base ?? "/tmp",
        spawnMs,
        figures,
      }),
    );
  } finally {
    if (!process.env.BENCH_KEEP) rmSync(dir, { recursive: true, force: true });
  }
}

function existsShm(): boolean {
  try {
    const probe = mkdtempSync("/dev/shm/grep-probe-");
    rmSync(probe, { recursive: true });
    return true;
  } catch {
    return false;
  }
}

main().catch((error) => {
  console.error(String(error?.stack ?? error));
  process.exit(1);
});
