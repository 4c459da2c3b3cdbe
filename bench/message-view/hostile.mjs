// In the e2e app on a debug page: replies of hostile shapes (emphasis delimiters the Markdown
// parser pairs up, long words without blanks that the workspace-mention search walks), each
// rendered as a room with agent tools on; the longest the page is held at a time, against the
// 200 ms a reply may hold it. An ordinary long answer is measured beside them.
import { openPage, withApp } from '../../e2e/lib/app.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const rounds = benchRounds('MESSAGE_VIEW_ROUNDS', 5);
const BUDGET = 200;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

await withApp(async ({ session }) => {
  await session.setTimeouts({ script: 300000 });
  await session.setWindowRect({ width: 1100, height: 800 });
  await openPage(session, '/?debug=true#/contact');
  if (!(await session.waitFor('return !!window.__OSTRILON_HOSTILE_REPLIES_BENCH__', { timeout: 20000 }))) {
    throw new Error('the page did not offer the hostile-reply measurements');
  }
  const shapes = await session.execute('return window.__OSTRILON_HOSTILE_REPLIES_BENCH__.shapes()');
  const holds = Object.fromEntries(shapes.map((s) => [s, []]));
  for (let r = 0; r < rounds; r++) {
    for (const shape of shapes) {
      const got = await session.executeAsync(`const done = arguments[arguments.length - 1];
        window.__OSTRILON_HOSTILE_REPLIES_BENCH__.hold(arguments[0]).then(done, (e) => done({ failure: String(e) }))`, [shape]);
      if (got.failure) throw new Error(got.failure);
      holds[shape].push(got.longestHold);
    }
  }
  let worst = 0;
  for (const shape of shapes) {
    const m = median(holds[shape]);
    if (!shape.startsWith('prose')) worst = Math.max(worst, m);
    console.log(`message-view: ${shape}: longest hold ${holds[shape].map((t) => t.toFixed(0)).join(' ')} ms (median ${m.toFixed(0)})`);
  }
  console.log(`RATIO message-view-hostile-hold ${(worst / BUDGET).toFixed(3)} ours=${worst.toFixed(1)} ref=${BUDGET} unit=ms goal=1`);
});
