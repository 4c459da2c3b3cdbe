// In the e2e app against the fake chat service answering at once (a job is
// done at its first poll, a follow-up at its first look):
//  1. reply: from the moment the page has submitted a job to its reply in
//     the shown messages, against the job poll's interval as a page timer of
//     that length takes in the same page;
//  2. agent round: from a reply holding one command shown to the follow-up's
//     answer shown (the command run in the virtual shell, its output
//     submitted, the follow-up polled), against the loop's 500 ms floor as a
//     page timer takes it.
// Alternating rounds, medians.
import { openPage, withApp } from '../../e2e/lib/app.mjs';
import { FOLLOW_UP_REPLY, startChatService } from '../../e2e/fakes/chat-service.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const ROUNDS = benchRounds('AGENT_TURN_ROUNDS', 8);
const POLL_MS = 1000;
const FLOOR_MS = 500;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const f = (x) => x.toFixed(1);

async function inPage(session, body, args = []) {
  const out = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t = window.__OSTRILON_TURNS_DEBUG__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ value: value === undefined ? null : value }), (e) => done({ failure: String(e && e.message || e) }));`, args);
  if (out.failure) throw new Error(out.failure);
  return out.value;
}

// One turn: answers when the reply (and, for a command, the follow-up's answer) is shown.
const TURN = `
  const [room, text, closing] = args;
  const live = () => t.liveSession();
  const seen = (test) => new Promise((resolve) => {
    let stop = () => {};
    const check = () => { if (test(live())) { stop(); resolve(performance.now()); } };
    stop = t.subscribeSession(check);
    check();
  });
  const before = live().messages.length;
  // What the page saw of the round, on the wall clock (as the fake service stamps its requests).
  const wall = () => performance.timeOrigin + performance.now();
  const events = [];
  let lastPending = null;
  const watch = t.subscribeSession(() => {
    const pending = live().pendingJobs[room]?.jobId ?? null;
    if (pending !== lastPending) events.push([wall(), pending === null ? 'page: no job pending' : pending.startsWith('sys-job-') ? 'page: command done, follow-up being submitted' : 'page: job pending ' + pending]);
    lastPending = pending;
  });
  await t.call('handleSend', text);
  const submitted = performance.now();
  const jobId = live().pendingJobs[room]?.jobId;
  const reply = await seen((s) => s.messages.some((m) => m.role === 'assistant' && m.jobId === jobId));
  events.push([wall(), 'page: reply with the command shown']);
  let answer = null;
  if (text.includes('[exec]')) {
    answer = await seen((s) => s.messages.slice(before).some((m) => m.role === 'assistant' && m.content === closing));
    events.push([wall(), 'page: follow-up answer in the messages']);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    events.push([wall(), 'page: next frame drawn']);
    await new Promise((resolve) => { const wait = () => (t.loopRunning(room) ? setTimeout(wait, 5) : resolve()); wait(); });
  }
  watch();
  return { reply: reply - submitted, round: answer === null ? null : answer - reply, events };`;

const TIMER = `const t0 = performance.now(); await new Promise((r) => setTimeout(r, args[0])); return performance.now() - t0;`;

const service = await startChatService({ stepMs: 0 });
try {
  await withApp(async ({ session }) => {
    await session.setTimeouts({ script: 60000 });
    await openPage(session, '/?debug=true#/');
    await session.execute(
      `localStorage.clear();
       localStorage.setItem('ostrilon_settings', JSON.stringify({ apiEnvironment: 'custom', customApiUrl: arguments[0], agentToolsEnabled: true }));
       localStorage.setItem('ostrilon_disclaimer_accepted', 'true');`, [service.url]);
    await openPage(session, '/?debug=true#/');
    if (!(await session.waitFor('return !!window.__OSTRILON_TURNS_DEBUG__', { timeout: 15000 }))) throw new Error('no turn tools');
    await session.execute('window.__OSTRILON_TURNS_DEBUG__.start()');
    if (!(await session.waitFor('return window.__OSTRILON_TURNS_DEBUG__.started()', { timeout: 15000 }))) throw new Error('no session');
    const room = await inPage(session, "return t.sessionCall('createRoom')");
    // A first turn warms the page's code paths up.
    await inPage(session, TURN, [room, 'warm up', FOLLOW_UP_REPLY]);

    const replies = []; const pollRefs = []; const rounds = []; const floorRefs = [];
    let lastTurn = null;
    for (let r = 0; r < ROUNDS; r++) {
      const measure = async () => {
        const turn = await inPage(session, TURN, [room, `[exec] round ${r}`, FOLLOW_UP_REPLY]);
        replies.push(turn.reply);
        rounds.push(turn.round);
        lastTurn = turn;
      };
      const refs = async () => {
        pollRefs.push(await inPage(session, TIMER, [POLL_MS]));
        floorRefs.push(await inPage(session, TIMER, [FLOOR_MS]));
      };
      if (r % 2) { await refs(); await measure(); } else { await measure(); await refs(); }
    }
    const trips = [];
    for (let i = 0; i < 10; i++) {
      trips.push(await inPage(session, `const t0 = performance.now(); const r = await window.__OSTRILON_CHAT_DEBUG__.chatApiFetch('/api/tokens/balance'); await r.text(); return performance.now() - t0;`));
    }
    // A trace of the last round: the page's steps and the requests the service saw, in ms
    // since the reply holding the command was shown.
    const shownAt = lastTurn.events.find(([, what]) => what.startsWith('page: reply'))[0];
    const endAt = lastTurn.events.at(-1)[0];
    const served = service.requests
      .filter((r) => r.at >= shownAt - 5 && r.at <= endAt && /^\/api\/(jobs|chat-rooms)/.test(r.path))
      .map((r) => [r.at, `service: ${r.method} ${r.path}`]);
    let previousPoll = null;
    const trace = [...lastTurn.events, ...served].sort((a, b) => a[0] - b[0]).map(([at, what]) => {
      let note = '';
      if (/GET \/api\/jobs\//.test(what)) {
        if (previousPoll !== null) note = ` (${(at - previousPoll).toFixed(0)} ms after the last poll)`;
        previousPoll = at;
      }
      return `#   ${(at - shownAt).toFixed(0).padStart(5)} ms  ${what}${note}`;
    });
    console.log('# one agent round, step by step:');
    for (const line of trace) console.log(line);
    const reply = median(replies); const pollRef = median(pollRefs);
    const round = median(rounds); const floorRef = median(floorRefs);
    console.log(`# fake service answering at once; ${ROUNDS} rounds, medians; refs are page timers of the fixed waits`);
    console.log(`# one service request through the host's fetch bridge: ${f(median(trips))} ms (a reply takes two: the job, the messages; a round two: the submission, the job)`);
    console.log(`# goals: reply within the poll interval + 50 ms; an agent round within its 500 ms floor + 40 ms`);
    console.log(`RATIO agent-turn-reply ${(reply / pollRef).toFixed(3)} ours=${f(reply)} ref=${f(pollRef)} unit=ms goal=${((POLL_MS + 50) / POLL_MS).toFixed(2)}`);
    console.log(`RATIO agent-turn-round ${(round / floorRef).toFixed(3)} ours=${f(round)} ref=${f(floorRef)} unit=ms goal=1.1`);
  });
} finally {
  await service.close();
}
