// Node side of the benchmark: writes the generated files to a tmpfs folder, checks that our
// output and BusyBox's agree, then times both, alternating, and prints the figures as JSON.
// Usage: node node.mjs BUNDLE.js ROUNDS
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const [bundlePath, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText) || 7;
new Function(fs.readFileSync(bundlePath, "utf8"))();
const { makeData, setUpOurs, digest, median } = globalThis.shellBench;

const now = () => performance.now();

function tmpfsFolder() {
  for (const base of ["/dev/shm", "/run/user/0", "/tmp"]) {
    try {
      return { dir: fs.mkdtempSync(path.join(base, "shell-bench-")), base };
    } catch {}
  }
  throw new Error("no writable temporary folder");
}

/** One BusyBox run in the data folder; a long line goes through a script file, since Linux
 * refuses a single argument over 128 KiB. */
function busybox(dir, args) {
  const start = now();
  const child = spawnSync("busybox", args, {
    cwd: dir,
    encoding: "utf8",
    maxBuffer: 1 << 30,
    env: { LC_ALL: "C", PATH: "/usr/bin:/bin" },
  });
  return { ms: now() - start, stdout: child.stdout ?? "", stderr: child.stderr ?? "", status: child.status, error: child.error };
}

// BusyBox pads counts to columns; ours prints them unpadded (an intended difference of the shell).
const unpad = (text) =>
  text
    .split("\n")
    .map((l) => l.replace(/^ +/, "").replace(/ {2,}/g, " "))
    .join("\n");

async function main() {
  const data = makeData();
  const { dir, base } = tmpfsFolder();
  try {
    for (const [name, text] of Object.entries(data.files)) fs.writeFileSync(path.join(dir, name), text);
    const refArgs = {};
    const checkArgs = {};
    for (const w of data.workloads) {
      if (w.parseOnly) {
        fs.writeFileSync(path.join(dir, `${w.name}.sh`), w.line + "\n");
        fs.writeFileSync(path.join(dir, `${w.name}.check.sh`), (w.checkLine ?? w.line) + "\n");
        refArgs[w.name] = ["sh", `${w.name}.sh`];
        checkArgs[w.name] = ["sh", `${w.name}.check.sh`];
      } else {
        refArgs[w.name] = checkArgs[w.name] = ["sh", "-c", w.line];
      }
    }
    const ours = setUpOurs(data);

    // What starting the reference shell costs by itself: ours has no process to start.
    const baseline = [];
    for (let k = 0; k < 9; k++) baseline.push(busybox(dir, ["sh", "-c", "true"]).ms);
    const spawnMs = median(baseline);

    const figures = {};
    for (const w of data.workloads) {
      const mine = await ours.output(w);
      const theirs = busybox(dir, checkArgs[w.name]);
      let agreement = "differ";
      if (mine.stdout === theirs.stdout) agreement = "byte-equal";
      else if (w.padded && mine.stdout === unpad(theirs.stdout)) agreement = "equal-unpadded";
      const figure = {
        agreement,
        oursExit: mine.exitCode,
        refExit: theirs.status,
        oursStderr: mine.stderr.slice(0, 300),
        refStderr: (theirs.stderr || String(theirs.error ?? "")).slice(0, 300),
        oursDigest: digest(mine.stdout),
        refDigest: digest(theirs.stdout),
        oursHead: mine.stdout.slice(0, 160),
        refHead: theirs.stdout.slice(0, 160),
        oursTimes: [],
        refTimes: [],
        refRawTimes: [],
      };
      // Mismatched exit codes are a difference too, even with equal output.
      if (mine.exitCode !== 0 || theirs.status !== 0) figure.agreement = "differ";
      if (figure.agreement !== "differ") {
        // A first round of each warms up (compiled code, page cache) and is not counted.
        for (let k = 0; k < rounds + 1; k++) {
          const start = now();
          await ours.run(w);
          const oursMs = now() - start;
          const refMs = busybox(dir, refArgs[w.name]).ms;
          if (k > 0) {
            figure.oursTimes.push(oursMs);
            figure.refRawTimes.push(refMs);
            figure.refTimes.push(Math.max(0.01, refMs - spawnMs));
          }
        }
        figure.ours = median(figure.oursTimes);
        figure.ref = median(figure.refTimes);
        figure.refRaw = median(figure.refRawTimes);
      }
      figures[w.name] = figure;
    }
    const version = busybox(dir, ["--help"]).stdout.split("\n")[0] || busybox(dir, []).stdout.split("\n")[0];
    process.stdout.write(
      JSON.stringify({
        engine: `Node ${process.version} (V8)`,
        busybox: version.replace(" multi-call binary.", "").trim(),
        tmp: base,
        spawnMs,
        sizes: Object.fromEntries(Object.entries(data.files).map(([n, t]) => [n, t.length])),
        parseLineChars: data.workloads.find((w) => w.parseOnly)?.line.length,
        figures,
      }) + "\n",
    );
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  process.stderr.write(String(error?.stack ?? error) + "\n");
  process.exit(1);
});
