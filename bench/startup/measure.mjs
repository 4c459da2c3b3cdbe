// Runs ours and the references alternately, each from a fresh copy of a home
// folder prepared once per program (the first-run notice accepted, the chat
// service set to a loopback fake that answers at once):
//  - exec to the first page script, and for the built page exec to the chat
//    input existing and enabled (both reported by the preloaded probe);
//  - the peak memory of the program with its web and network processes (sum
//    of PSS) until a short settle time after the page is ready.
// The references are a bare WebKitGTK window with a one-line page, and the
// same bare window showing the built web UI from the app's scheme, so the
// difference between ours and the latter is what the host adds.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchRounds, quick } from '../lib/rounds.mjs';

const [ours, ref, probe, dist, fake] = process.argv.slice(2);
const rounds = benchRounds('STARTUP_ROUNDS', 6);
const settleMs = quick ? 500 : Number(process.env.STARTUP_SETTLE_MS ?? 2500);
const sampleMs = 100;
const INPUT = 'textarea.chat-input';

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

// The fake runs in a process of its own, so this one's sampling never
// delays its answers.
async function startFake() {
  const child = spawn(process.execPath, [fake, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the fake chat service did not start')), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /chat service on (http:\/\/\S+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.once('exit', () => reject(new Error(`the fake chat service ended: ${out}`)));
  });
  return { url, stop: () => child.kill() };
}

// Everything the program's processes could reach for goes to a closed
// loopback port; the probe does the same for the web view.
function environment(home, extra) {
  const dead = 'http://127.0.0.1:9';
  return {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'), LD_PRELOAD: probe, NO_AT_BRIDGE: '1',
    http_proxy: dead, https_proxy: dead, HTTP_PROXY: dead, HTTPS_PROXY: dead, all_proxy: dead, ALL_PROXY: dead,
    no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost',
    ...extra,
  };
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readMarks(file) {
  const marks = {};
  if (!fs.existsSync(file)) return marks;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const [tag, ns] = line.split(' ');
    if (tag && ns && !(tag in marks)) marks[tag] = BigInt(ns);
  }
  return marks;
}

// One run with the seed written into the page's storage; the probe then
// closes the window and the program writes its storage out as it ends.
async function prepare({ bin, args }, seed) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'startup-seed-'));
  const mark = path.join(home, 'probe');
  const child = spawn(bin, args, {
    env: environment(home, { STARTUP_PROBE_FILE: mark, STARTUP_PROBE_SEED: JSON.stringify(seed) }),
    stdio: 'ignore', detached: true,
  });
  const end = Date.now() + 20000;
  while (Date.now() < end && child.exitCode === null && child.signalCode === null) await sleep(50);
  // The helper processes finish writing after the program itself.
  const group = -child.pid;
  for (let i = 0; i < 50 && alive(group); i++) await sleep(100);
  try { process.kill(group, 'SIGKILL'); } catch {}
  fs.rmSync(mark, { force: true });
  return home;
}

async function once({ bin, args, input }, template) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'startup-home-'));
  fs.cpSync(template, home, { recursive: true });
  const mark = path.join(home, 'probe');
  const env = environment(home, { STARTUP_PROBE_FILE: mark, ...(input ? { STARTUP_PROBE_INPUT: `${INPUT}` } : {}) });
  const t0 = process.hrtime.bigint();
  const child = spawn(bin, args, { env, stdio: 'ignore', detached: true });
  let marks = {};
  let peak = 0;
  const deadline = Date.now() + 20000;
  let settleEnd = null;
  while (Date.now() < deadline && (settleEnd === null || Date.now() < settleEnd)) {
    peak = Math.max(peak, treeKiB(child.pid));
    if (settleEnd === null) {
      marks = readMarks(mark);
      if (marks.script !== undefined && (!input || marks.input !== undefined)) settleEnd = Date.now() + settleMs;
    }
    await sleep(settleEnd === null ? 5 : sampleMs);
  }
  try { process.kill(-child.pid, 'SIGKILL'); } catch {}
  await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r)));
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  const since = (t) => (t === undefined ? null : Number(t - t0) / 1e9);
  return { script: since(marks.script), input: since(marks.input), peakMiB: peak / 1024 };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const shown = (x) => (x === null ? 'none' : x.toFixed(3));

const service = await startFake();
try {
  const seed = {
    ostrilon_settings: JSON.stringify({ apiEnvironment: 'custom', customApiUrl: service.url }),
    ostrilon_disclaimer_accepted: 'true',
  };
  const programs = {
    ours: { bin: ours, args: [], input: true },
    ref: { bin: ref, args: [] },
    'ref-page': { bin: ref, args: [dist], input: true },
  };
  const homes = {};
  for (const [name, p] of Object.entries(programs)) homes[name] = await prepare(p, seed);
  try {
    for (const name of Object.keys(programs)) await once(programs[name], homes[name]);  // warm the file cache
    const results = Object.fromEntries(Object.keys(programs).map((name) => [name, []]));
    const names = Object.keys(programs);
    for (let i = 0; i < rounds; i++) {
      const order = i % 2 ? [...names].reverse() : names;
      for (const name of order) {
        const r = await once(programs[name], homes[name]);
        results[name].push(r);
        console.log(`round ${i + 1} ${name}: script=${shown(r.script)} s input=${shown(r.input)} s peak=${r.peakMiB.toFixed(1)} MiB`);
      }
    }
    const ok = (xs, key) => xs.filter((r) => r[key] !== null);
    const missing = [['ours', 'script'], ['ours', 'input'], ['ref', 'script'], ['ref-page', 'input']]
      .filter(([name, key]) => !ok(results[name], key).length);
    if (missing.length) {
      console.log(`startup: never reported: ${missing.map(([n, k]) => `${n} ${k}`).join(', ')}`);
    } else {
      const m = (name, key) => median(ok(results[name], key).map((r) => r[key]));
      const peak = (name) => median(ok(results[name], 'script').map((r) => r.peakMiB));
      const ts = m('ours', 'script'), tr = m('ref', 'script'), ti = m('ours', 'input'), tp = m('ref-page', 'input');
      const ms = peak('ours'), mr = peak('ref'), mp = peak('ref-page');
      console.log(`# the built page in the bare window: chat input after ${tp.toFixed(3)} s`);
      console.log(`# the page's own weight (the bare window with it, less the bare window): ${(mp - mr).toFixed(1)} MiB of ${mp.toFixed(1)} MiB`);
      console.log(`RATIO startup ${(ts / tr).toFixed(3)} ours=${ts.toFixed(3)} ref=${tr.toFixed(3)} unit=s goal=1.25`);
      console.log(`RATIO startup-chat-input ${(ti / tr).toFixed(3)} ours=${ti.toFixed(3)} ref=${tr.toFixed(3)} unit=s goal=1.6`);
      console.log(`RATIO startup-memory ${(ms / mr).toFixed(3)} ours=${ms.toFixed(1)} ref=${mr.toFixed(1)} unit=MiB goal=1.15`);
      console.log(`RATIO startup-memory-same-page ${(ms / mp).toFixed(3)} ours=${ms.toFixed(1)} ref=${mp.toFixed(1)} unit=MiB goal=1.15`);
    }
  } finally {
    for (const home of Object.values(homes)) fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
} finally {
  service.stop();
}
