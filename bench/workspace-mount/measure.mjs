// In the e2e app: the mounted workspace folder against BusyBox and the page's own JSON.parse.
// Each round lists the mount again (timed, with a heartbeat on the page's thread), runs
// `grep -rn TODO` over it twice, and BusyBox's `grep -rn TODO` over the same folder; the
// `cat` of 4 MiB alternates with JSON.parse of the host's answer text. Outputs are compared
// before anything is timed. Medians of the rounds.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openPage, withApp } from '../../e2e/lib/app.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const rounds = benchRounds('WORKSPACE_MOUNT_ROUNDS', 7);
const WS = '/home/user/workspace';
const FILE_SIZE = 16 * 1024;
const BIG = 4 * 1024 * 1024;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// 100 folders of 10 files, 16 KB each, of words with a TODO on about one line in a hundred.
function makeCorpus(root) {
  let x = 0x2545f491;
  const next = () => { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; return x >>> 0; };
  const words = ['alpha', 'beta', 'gamma', 'delta', 'omega', 'lorem', 'ipsum', 'value', 'index', 'return'];
  for (let d = 0; d < 100; d++) {
    const dir = path.join(root, 'src', `d${String(d).padStart(3, '0')}`);
    fs.mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 10; f++) {
      let text = '';
      while (text.length < FILE_SIZE) {
        let line = Array.from({ length: 8 }, () => words[next() % words.length]).join(' ');
        if (next() % 100 === 0) line += ' // TODO fix';
        text += line + '\n';
      }
      fs.writeFileSync(path.join(dir, `f${f}.txt`), text.slice(0, FILE_SIZE - 1) + '\n');
    }
  }
}

function busybox(args, cwd) {
  const t = process.hrtime.bigint();
  const r = spawnSync('busybox', args, { cwd, encoding: 'utf8', maxBuffer: 64 << 20 });
  return { ms: Number(process.hrtime.bigint() - t) / 1e6, stdout: r.stdout };
}

await withApp(async ({ session, workspace }) => {
  await session.setTimeouts({ script: 300000 });
  makeCorpus(workspace);
  const big = Buffer.alloc(BIG);
  for (let i = 0; i < BIG; i++) big[i] = i % 64 === 63 ? 10 : 97 + (i % 26);
  fs.writeFileSync(path.join(workspace, 'big.txt'), big);

  // The chat page mounts the folder, and it shows once the first-run notice was accepted.
  await openPage(session, '/?debug=true#/');
  await session.execute("localStorage.setItem('ostrilon_disclaimer_accepted', 'true')");
  await openPage(session, '/?debug=true&accepted=1#/');
  const ready = await session.waitFor(
    'return !!(window.__OSTRILON_SHELL_DEBUG__ && window.__OSTRILON_MOUNTS_DEBUG__)', { timeout: 20000 });
  if (!ready) throw new Error('the debug tools did not appear');
  const status = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__OSTRILON_MOUNTS_DEBUG__.settled().then(() => done(window.__OSTRILON_MOUNTS_DEBUG__.status()));`);
  // The transcripts are mounted too; the figures are about the workspace folder's mount.
  const workspaceMount = status.mounts.find((m) => m.root === WS);
  if (status.cloudStatus !== '' || !workspaceMount) throw new Error(`not mounted: ${JSON.stringify(status)}`);

  // Correctness first: the same lines as BusyBox (its order is the folder's, ours sorted).
  const check = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const shell = window.__OSTRILON_SHELL_DEBUG__;
     Promise.all([shell.runShellCommand('grep -rn TODO ${WS}/src'), shell.runShellCommand('cat ${WS}/big.txt')])
       .then(([g, c]) => done({ grep: g.stdout, grepExit: g.exitCode, catLength: c.stdout.length, catExit: c.exitCode }));`);
  const ref = busybox(['grep', '-rn', 'TODO', 'src'], workspace).stdout;
  const ours = check.grep.split('\n').filter(Boolean).map((l) => l.slice(WS.length + 1)).sort();
  const theirs = ref.split('\n').filter(Boolean).sort();
  if (check.grepExit !== 0 || ours.join('\n') !== theirs.join('\n')) {
    throw new Error(`grep outputs differ: ours ${ours.length} lines, BusyBox ${theirs.length}`);
  }
  if (check.catExit !== 0 || check.catLength !== BIG) throw new Error(`cat answered ${check.catLength} characters`);

  const spawn = median(Array.from({ length: 5 }, () => busybox(['true'], workspace).ms));
  const figures = { mount: [], stall: [], grepFresh: [], grepAgain: [], busybox: [], cat: [], parse: [] };
  for (let r = 0; r < rounds; r++) {
    const page = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const shell = window.__OSTRILON_SHELL_DEBUG__, mounts = window.__OSTRILON_MOUNTS_DEBUG__;
       (async () => {
         let last = performance.now(), gap = 0;
         const beat = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 5);
         let t = performance.now();
         const failed = await mounts.refresh('${WS}');
         const mount = performance.now() - t;
         await new Promise((r) => setTimeout(r, 20));
         clearInterval(beat);
         if (failed) throw new Error(failed);
         t = performance.now();
         const one = await shell.runShellCommand('grep -rn TODO ${WS}/src');
         const grepFresh = performance.now() - t;
         t = performance.now();
         const two = await shell.runShellCommand('grep -rn TODO ${WS}/src');
         const grepAgain = performance.now() - t;
         if (one.stdout !== two.stdout) throw new Error('the two runs differ');
         return { mount, stall: gap, grepFresh, grepAgain };
       })().then(done, (e) => done({ failure: String(e) }));`);
    if (page.failure) throw new Error(page.failure);
    for (const k of ['mount', 'stall', 'grepFresh', 'grepAgain']) figures[k].push(page[k]);
    figures.busybox.push(Math.max(0.1, busybox(['grep', '-rn', 'TODO', 'src'], workspace).ms - spawn));
  }

  const cat = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const rounds = arguments[0];
     const shell = window.__OSTRILON_SHELL_DEBUG__;
     (async () => {
       // The host's answer as the page receives it, for the reference.
       const bytes = await window.__OSTRILON__.core.invoke('workspace_io', { operation: 'read', path: 'big.txt' });
       const text = JSON.stringify(bytes);
       const cat = [], parse = [];
       for (let r = 0; r < rounds; r++) {
         const ours = async () => { const t = performance.now(); const v = await shell.runShellCommand('cat ${WS}/big.txt'); cat.push(performance.now() - t); return v.stdout.length; };
         const theirs = () => { const t = performance.now(); const v = JSON.parse(text); parse.push(performance.now() - t); return v.length; };
         const lengths = r % 2 ? [theirs(), await ours()] : [await ours(), theirs()];
         if (lengths.some((n) => n !== ${BIG})) throw new Error('lengths differ: ' + lengths);
       }
       return { cat, parse, textBytes: text.length };
     })().then(done, (e) => done({ failure: String(e) }));`,
    [rounds]);
  if (cat.failure) throw new Error(cat.failure);
  figures.cat = cat.cat;
  figures.parse = cat.parse;

  const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
  const f = (x) => x.toFixed(1);
  console.log(`# ${workspaceMount.nodes} nodes mounted; BusyBox ${spawnSync('busybox', { encoding: 'utf8' }).stdout.split('\n')[0]}, its spawn time (${f(spawn)} ms) subtracted`);
  console.log(`# mount ${figures.mount.map(f).join(' ')} ms; longest stall ${figures.stall.map(f).join(' ')} ms`);
  console.log(`# grep fresh ${figures.grepFresh.map(f).join(' ')} ms; again ${figures.grepAgain.map(f).join(' ')} ms; BusyBox ${figures.busybox.map(f).join(' ')} ms`);
  console.log(`# cat ${figures.cat.map(f).join(' ')} ms; JSON.parse of the ${(cat.textBytes / 1e6).toFixed(1)} MB answer ${figures.parse.map(f).join(' ')} ms`);
  console.log(`RATIO workspace-mount-list ${(m.mount / 300).toFixed(3)} ours=${f(m.mount)} ref=300 unit=ms goal=1`);
  console.log(`RATIO workspace-mount-stall ${(m.stall / 50).toFixed(3)} ours=${f(m.stall)} ref=50 unit=ms goal=1`);
  console.log(`RATIO workspace-mount-grep-fresh ${(m.grepFresh / m.busybox).toFixed(3)} ours=${f(m.grepFresh)} ref=${f(m.busybox)} unit=ms goal=4`);
  console.log(`RATIO workspace-mount-grep-again ${(m.grepAgain / m.busybox).toFixed(3)} ours=${f(m.grepAgain)} ref=${f(m.busybox)} unit=ms goal=2`);
  console.log(`RATIO workspace-mount-cat ${(m.cat / m.parse).toFixed(3)} ours=${f(m.cat)} ref=${f(m.parse)} unit=ms goal=2`);
});
