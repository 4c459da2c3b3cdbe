// In the e2e app on a debug page: a room of 1,000 messages (a third of the replies with code,
// 100 command cards) rendered by the message list, against assigning the same markup with
// innerHTML. Alternating rounds, medians. Typing is measured in the real chat page (typing.mjs).
import { openPage, withApp } from '../../e2e/lib/app.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const rounds = benchRounds('MESSAGE_VIEW_ROUNDS', 5);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

await withApp(async ({ session }) => {
  await session.setTimeouts({ script: 300000 });
  await session.setWindowRect({ width: 1100, height: 800 });
  await openPage(session, '/?debug=true#/contact');
  if (!(await session.waitFor('return !!window.__OSTRILON_MESSAGE_VIEW_BENCH__', { timeout: 20000 }))) {
    throw new Error('the page did not offer the message view measurements');
  }
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    window.__OSTRILON_MESSAGE_VIEW_BENCH__.firstRender(200).then(done, done)`);  // warm-up
  const ours = [], ref = [], complete = [];
  for (let r = 0; r < rounds; r++) {
    const got = await session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__OSTRILON_MESSAGE_VIEW_BENCH__.firstRender(1000).then(done, (e) => done({ failure: String(e) }))`);
    if (got.failure) throw new Error(got.failure);
    ours.push(got.ours);
    complete.push(got.complete);
    ref.push(got.ref);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  console.log(`message-view: first render ${ours.map((t) => t.toFixed(0)).join(' ')} ms; every message drawn after ${complete.map((t) => t.toFixed(0)).join(' ')} ms (in idle slices); innerHTML of the whole room ${ref.map((t) => t.toFixed(0)).join(' ')} ms`);
  const o = median(ours), f = median(ref);
  console.log(`RATIO message-view-first-render ${(o / f).toFixed(3)} ours=${o.toFixed(1)} ref=${f.toFixed(1)} unit=ms goal=3`);
  const c = median(complete);
  console.log(`RATIO message-view-whole-room ${(c / f).toFixed(3)} ours=${c.toFixed(1)} ref=${f.toFixed(1)} unit=ms goal=3`);
  console.log(`RATIO message-view-first-render-budget ${(o / 400).toFixed(3)} ours=${o.toFixed(1)} ref=400 unit=ms goal=1`);
});
