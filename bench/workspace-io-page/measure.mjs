// In the e2e app: a 4 MiB workspace_io "read" from the page, request to the
// resolved array, against the page's own JSON.parse of that answer's text
// (the least any JSON answer costs the page). Alternating rounds, medians.
import fs from 'node:fs';
import path from 'node:path';
import { withApp } from '../../e2e/lib/app.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const rounds = benchRounds('WORKSPACE_IO_PAGE_ROUNDS', 7);
const SIZE = 4 * 1024 * 1024;

await withApp(async ({ session, workspace }) => {
  await session.setTimeouts({ script: 300000 });
  const ready = await session.waitFor('return !!(window.__OSTRILON__ && window.__OSTRILON__.core)');
  if (!ready) throw new Error('the bridge did not appear');
  // Arbitrary bytes, so the numbers have the one to three digits a real
  // binary file gives.
  const bytes = Buffer.alloc(SIZE);
  let x = 0x9e3779b9;
  for (let i = 0; i < SIZE; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  fs.writeFileSync(path.join(workspace, 'big.bin'), bytes);
  await new Promise((r) => setTimeout(r, 1500));  // let the page finish starting

  const got = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const rounds = arguments[0];
     const read = () => window.__OSTRILON__.core.invoke('workspace_io', { operation: 'read', path: 'big.bin' });
     (async () => {
       const first = await read();  // warm-up, and the answer text for the reference
       const text = JSON.stringify({ ok: true, value: first });
       JSON.parse(text);
       const ours = [], ref = [];
       for (let r = 0; r < rounds; r++) {
         const one = async () => { const t = performance.now(); const v = await read(); ours.push(performance.now() - t); return v.length; };
         const two = () => { const t = performance.now(); const v = JSON.parse(text); ref.push(performance.now() - t); return v.value.length; };
         const lengths = r % 2 ? [two(), await one()] : [await one(), two()];
         if (lengths.some((n) => n !== first.length)) throw new Error('lengths differ: ' + lengths);
       }
       return { length: first.length, textBytes: text.length, ours, ref };
     })().then(done, (e) => done({ failure: String(e) }));`,
    [rounds]);
  if (!got || got.failure || got.length !== SIZE) throw new Error(`the reads failed: ${JSON.stringify(got)}`);
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
  const ours = median(got.ours), ref = median(got.ref);
  console.log(`workspace-io-page: answer text ${(got.textBytes / 1e6).toFixed(1)} MB; read ${got.ours.map((t) => t.toFixed(0)).join(' ')} ms; ` +
    `JSON.parse ${got.ref.map((t) => t.toFixed(0)).join(' ')} ms`);
  console.log(`RATIO workspace-io-page-read ${(ours / ref).toFixed(3)} ours=${ours.toFixed(1)} ref=${ref.toFixed(1)} unit=ms goal=2`);
});
