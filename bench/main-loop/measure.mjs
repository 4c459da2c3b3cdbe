// Drives the e2e app: a quiet second first (what the timer sees with nothing
// to do), then rounds of ten parallel 4 MiB workspace_io reads from the page,
// then rounds of ten parallel 4 MiB writes (the same weight as arguments).
// The probe's lines are matched to each window by CLOCK_MONOTONIC, which
// process.hrtime and g_get_monotonic_time share.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { withApp } from '../../e2e/lib/app.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const [probe] = process.argv.slice(2);
const rounds = benchRounds('MAIN_LOOP_ROUNDS', 5);
const SIZE = 4 * 1024 * 1024;
const PARALLEL = 10;

const nowUs = () => Number(process.hrtime.bigint() / 1000n);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function ticks(file, from, to) {
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const out = [];
  for (const line of text.split('\n')) {
    const [t, late] = line.split(' ').map(Number);
    if (t >= from && t <= to) out.push(late);
  }
  return out;
}

const maxMs = (lates) => lates.reduce((m, x) => Math.max(m, x), 0) / 1000;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'main-loop-bench-'));
const log = path.join(dir, 'ticks');
try {
  await withApp(async ({ session, workspace }) => {
    await session.setTimeouts({ script: 120000 });
    const ready = await session.waitFor('return !!(window.__OSTRILON__ && window.__OSTRILON__.core)');
    if (!ready) throw new Error('the bridge did not appear');
    const bytes = Buffer.alloc(SIZE);
    let x = 0x2545f491;
    for (let i = 0; i < SIZE; i++) {
      x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
      bytes[i] = x & 0xff;
    }
    fs.writeFileSync(path.join(workspace, 'big.bin'), bytes);
    await sleep(1500);  // let the page finish starting

    const q0 = nowUs();
    await sleep(1000);
    const quiet = ticks(log, q0, nowUs());
    if (quiet.length === 0) throw new Error('the probe did not report (is it preloaded into the app?)');

    const busy = [];
    for (let r = 0; r < rounds; r++) {
      const t0 = nowUs();
      const got = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const reads = [];
         for (let i = 0; i < arguments[0]; i++)
           reads.push(window.__OSTRILON__.core.invoke('workspace_io', { operation: 'read', path: 'big.bin' }));
         Promise.all(reads).then((all) => done(all.map((a) => a.length)), (e) => done(String(e)));`,
        [PARALLEL]);
      const t1 = nowUs();
      if (!Array.isArray(got) || got.some((n) => n !== SIZE)) throw new Error(`the reads failed: ${JSON.stringify(got)}`);
      const lates = ticks(log, t0, t1);
      busy.push(...lates);
      console.log(`main-loop: round ${r + 1}: ${PARALLEL} reads in ${((t1 - t0) / 1000).toFixed(0)} ms, ` +
        `${lates.length} ticks, latest ${maxMs(lates).toFixed(1)} ms`);
      await sleep(300);
    }

    // The page builds the byte array once; each write sends it as ~15 MB of
    // JSON text to the host.
    await session.execute(
      `const b = new Uint8Array(arguments[0]); let x = 0x2545f491;
       for (let i = 0; i < b.length; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; b[i] = x & 0xff; }
       window.__mainLoopBytes = Array.from(b);`, [SIZE]);
    const busyWrites = [];
    for (let r = 0; r < rounds; r++) {
      const t0 = nowUs();
      const got = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const writes = [];
         for (let i = 0; i < arguments[0]; i++)
           writes.push(window.__OSTRILON__.core.invoke('workspace_io',
             { operation: 'write', path: 'out-' + i + '.bin', bytes: window.__mainLoopBytes }));
         Promise.all(writes).then((all) => done(all.length), (e) => done(String(e)));`,
        [PARALLEL]);
      const t1 = nowUs();
      if (got !== PARALLEL) throw new Error(`the writes failed: ${JSON.stringify(got)}`);
      if (fs.statSync(path.join(workspace, 'out-0.bin')).size !== SIZE) throw new Error('a write came out short');
      const lates = ticks(log, t0, t1);
      busyWrites.push(...lates);
      console.log(`main-loop: write round ${r + 1}: ${PARALLEL} writes in ${((t1 - t0) / 1000).toFixed(0)} ms, ` +
        `${lates.length} ticks, latest ${maxMs(lates).toFixed(1)} ms`);
      await sleep(300);
    }

    console.log(`main-loop: quiet second: latest tick ${maxMs(quiet).toFixed(1)} ms (${quiet.length} ticks)`);
    const worst = maxMs(busy);
    console.log(`RATIO main-loop-lateness ${(worst / 20).toFixed(3)} ours=${worst.toFixed(1)} ref=20 unit=ms goal=1`);
    const worstWrite = maxMs(busyWrites);
    console.log(`RATIO main-loop-lateness-write ${(worstWrite / 20).toFixed(3)} ours=${worstWrite.toFixed(1)} ref=20 unit=ms goal=1`);
  }, { env: { LD_PRELOAD: probe, MAIN_LOOP_PROBE_FILE: log, MAIN_LOOP_PROBE_EXE: process.env.OSTRILON_E2E_BINARY } });
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
