// Turns the drivers' JSON into the benchmark's lines: notes first, the RATIO lines last.
// Usage: node report.mjs NODE.json WEBKIT.json WEBKIT_LABEL
import fs from "node:fs";

const [nodePath, webkitPath, webkitLabel] = process.argv.slice(2);
const read = (p) => {
  try {
    return JSON.parse(fs.readFileSync(p, "utf8"));
  } catch {
    return null;
  }
};
const node = read(nodePath);
const webkit = read(webkitPath);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const f = (x) => (x >= 10 ? x.toFixed(1) : x.toFixed(2));
const ratios = [];
const ratio = (name, ours, ref) =>
  ratios.push(`RATIO ${name} ${(ours / ref).toFixed(3)} ours=${f(ours)} ref=${f(ref)} unit=ms goal=2`);

console.log("just-bash: not installed; not measured");
console.log(`# ours in ${node.engine}; reference ${node.busybox}, files on ${node.tmp}`);
console.log(
  `# BusyBox times are \`busybox sh\` runs less ${f(node.spawnMs)} ms, the median cost of \`busybox sh -c true\` (ours starts no process)`,
);
console.log(`# data: ${Object.entries(node.sizes).map(([n, c]) => `${n} ${c} chars`).join(", ")}; parse line ${node.parseLineChars} chars`);
console.log("# parse: ours is parseCommandLine alone; BusyBox runs the same line (`cat > /dev/null <<'EOF' ... EOF`) from a script file");

const agreed = {};
for (const [name, x] of Object.entries(node.figures)) {
  if (x.agreement === "differ") {
    console.log(`${name}: OUTPUTS DIFFER, ratio skipped: ours exit ${x.oursExit} ${x.oursDigest}, BusyBox exit ${x.refExit} ${x.refDigest}`);
    if (x.oursStderr) console.log(`#   ours stderr: ${JSON.stringify(x.oursStderr)}`);
    if (x.refStderr) console.log(`#   BusyBox stderr: ${JSON.stringify(x.refStderr)}`);
    console.log(`#   ours starts:    ${JSON.stringify(x.oursHead)}`);
    console.log(`#   BusyBox starts: ${JSON.stringify(x.refHead)}`);
    continue;
  }
  agreed[name] = x;
  const how =
    x.agreement === "byte-equal" ? "byte-equal" : "equal once BusyBox's count padding is removed (ours prints counts unpadded)";
  console.log(
    `# ${name}: output ${how}; ours ${x.oursTimes.map(f).join(" ")}; BusyBox ${x.refRawTimes.map(f).join(" ")} before the start-up cost`,
  );
  ratio(name, x.ours, x.ref);
}

if (!webkit) {
  console.log("# web engine: no figures (see the note above)");
} else if (webkit.error) {
  console.log(`# web engine run failed: ${webkit.error.split("\n")[0]}`);
} else {
  console.log(`# web engine: ${webkitLabel}; ours alone there, against the BusyBox figures above`);
  for (const [name, x] of Object.entries(webkit.figures)) {
    const base = node.figures[name];
    if (!agreed[name]) {
      console.log(`# ${name}_webkit: skipped, the outputs differ in Node`);
    } else if (x.exitCode !== 0 || x.digest !== base.oursDigest) {
      console.log(
        `${name}_webkit: OUTPUT DIFFERS from the Node run (exit ${x.exitCode} ${x.digest}, Node ${base.oursDigest}${x.stderr ? ", stderr " + JSON.stringify(x.stderr) : ""}), ratio skipped`,
      );
    } else {
      console.log(`# ${name}_webkit: output equal to the Node run; ${x.runsPerSample} run(s) per sample: ${x.times.map(f).join(" ")}`);
      ratio(`${name}_webkit`, median(x.times), base.ref);
    }
  }
}
for (const line of ratios) console.log(line);
