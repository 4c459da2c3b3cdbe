// Runs ours and the reference alternately: time from exec to the first page
// script (reported by the preloaded probe), and the peak memory of the host
// with its web and network processes (sum of PSS) over a short settle time.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [ours, ref, probe] = process.argv.slice(2);
const rounds = Number(process.env.STARTUP_ROUNDS ?? 6);
const settleMs = Number(process.env.STARTUP_SETTLE_MS ?? 2500);
const sampleMs = 100;

function children() {
  const map = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(d));
    } catch {}
  }
  return map;
}

function treeKiB(root) {
  const kids = children();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const m = /^Pss:\s+(\d+)/m.exec(rollup) ?? /^Rss:\s+(\d+)/m.exec(rollup);
      if (m) total += Number(m[1]);
    } catch {}
    for (const k of kids.get(pid) ?? []) stack.push(k);
  }
  return total;
}

async function once(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'startup-home-'));
  const mark = path.join(home, 'probe');
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'), LD_PRELOAD: probe, STARTUP_PROBE_FILE: mark, NO_AT_BRIDGE: '1',
  };
  const t0 = process.hrtime.bigint();
  const child = spawn(binary, [], { env, stdio: 'ignore', detached: true });
  let startup = null;
  let peak = 0;
  const deadline = Date.now() + 20000;
  let settleEnd = null;
  while (Date.now() < deadline && (settleEnd === null || Date.now() < settleEnd)) {
    peak = Math.max(peak, treeKiB(child.pid));
    if (startup === null && fs.existsSync(mark)) {
      const t = BigInt(fs.readFileSync(mark, 'utf8').split('\n')[0]);
      startup = Number(t - t0) / 1e9;
      settleEnd = Date.now() + settleMs;
    }
    await new Promise((r) => setTimeout(r, startup === null ? 5 : sampleMs));
  }
  try { process.kill(-child.pid, 'SIGKILL'); } catch {}
  await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r)));
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  return { startup, peakMiB: peak / 1024 };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const results = { ours: [], ref: [] };
await once(ref);  // warm the file cache for both before measuring
await once(ours);
for (let i = 0; i < rounds; i++) {
  for (const [name, bin] of i % 2 ? [['ref', ref], ['ours', ours]] : [['ours', ours], ['ref', ref]]) {
    const r = await once(bin);
    results[name].push(r);
    console.log(`round ${i + 1} ${name}: startup=${r.startup?.toFixed(3) ?? 'none'} s peak=${r.peakMiB.toFixed(1)} MiB`);
  }
}
const ok = (xs) => xs.filter((r) => r.startup !== null);
if (!ok(results.ours).length || !ok(results.ref).length) {
  console.log('startup: a program never reached its first page script');
  process.exit(0);
}
const ts = median(ok(results.ours).map((r) => r.startup)), tr = median(ok(results.ref).map((r) => r.startup));
const ms = median(ok(results.ours).map((r) => r.peakMiB)), mr = median(ok(results.ref).map((r) => r.peakMiB));
console.log(`RATIO startup ${(ts / tr).toFixed(3)} ours=${ts.toFixed(3)} ref=${tr.toFixed(3)} unit=s goal=1.25`);
console.log(`RATIO startup-memory ${(ms / mr).toFixed(3)} ours=${ms.toFixed(1)} ref=${mr.toFixed(1)} unit=MiB goal=1.15`);
