// In the e2e app against the loopback chat service:
//  1. A room of 2,000 messages open, polled with nothing new, then with one
//     new message each time: the page's own work per tick (the tick's time
//     less its two requests, each timed from its call to its whole body),
//     against the tick's messages request round trip through the bridge.
//  2. `grep -rn` in the virtual shell over /chat_logs holding 20 rooms of
//     2,000 messages, against BusyBox `grep -rn` over the same transcripts
//     written as files on tmpfs (its spawn time subtracted). The first,
//     fetching search is reported on its own; the figure is a repeated one.
// Alternating rounds, medians.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openPage, withApp } from '../../e2e/lib/app.mjs';
import { startSessionService } from './fake-service.mjs';
import { benchRounds } from '../lib/rounds.mjs';
import { budgetLine } from '../lib/report.mjs';

const ROUNDS = benchRounds('ROOM_POLL_ROUNDS', 40);
const GREP_ROUNDS = benchRounds('ROOM_POLL_GREP_ROUNDS', 5);
const CLIENT = 'client_bench';
// The page's clock counts whole milliseconds; a mean over many ticks (each
// starting at a random phase of that clock) is exact on average, a median is not.
const trimmedMean = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const cut = Math.floor(s.length / 10);
  const kept = s.slice(cut, s.length - cut);
  return kept.reduce((a, b) => a + b, 0) / kept.length;
};
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const f = (x) => x.toFixed(2);

// Seeded text, so every run polls the same room.
let seed = 0x2545f491;
const rand = () => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) / 2 ** 32; };
const WORDS = ['alpha', 'build', 'cache', 'delta', 'error', 'files', 'graph', 'index', 'model', 'needle', 'query', 'route', 'shell', 'token'];
const sentence = () => Array.from({ length: 6 + Math.floor(rand() * 10) }, () => WORDS[Math.floor(rand() * WORDS.length)]).join(' ');

function fillRoom(service, id, count) {
  service.rooms.set(id, { owner: CLIENT, visibility: 'private', members: new Map([[CLIENT, 'bench']]), messages: [], created_at: '2026-01-01T00:00:00.000Z' });
  const base = Date.UTC(2026, 0, 1);
  const room = service.rooms.get(id);
  for (let i = 0; i < count; i++) {
    room.messages.push({
      role: i % 2 ? 'assistant' : 'user', content: sentence(), nickname: i % 2 ? 'Ostrilon AI' : 'bench',
      client_id: i % 2 ? undefined : CLIENT, created_at: new Date(base + i * 1000).toISOString(), job_id: `${id}-j${i >> 1}`, status: 'completed',
    });
  }
}

async function inPage(session, body, args = []) {
  const out = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const chat = window.__OSTRILON_SESSION_DEBUG__;
     const shell = window.__OSTRILON_SHELL_DEBUG__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ value: value === undefined ? null : value }), (e) => done({ failure: String(e && e.message || e) }));`, args);
  if (out.failure) throw new Error(out.failure);
  return out.value;
}

async function openWith(session, service, roomId) {
  await openPage(session, '/?debug=true#/');
  await session.execute(
    `localStorage.clear();
     localStorage.setItem('ostrilon_settings', JSON.stringify({ apiEnvironment: 'custom', customApiUrl: arguments[0] }));
     localStorage.setItem('ostrilon_client_id', arguments[1]);
     if (arguments[2]) localStorage.setItem('ostrilon_chat_room_id', JSON.stringify(arguments[2]));`,
    [service.url, CLIENT, roomId]);
  await openPage(session, '/?debug=true#/');
  if (!(await session.waitFor('return !!(window.__OSTRILON_SESSION_DEBUG__ && window.__OSTRILON_SHELL_DEBUG__)'))) throw new Error('no debug tools');
  await session.execute('window.__OSTRILON_SESSION_DEBUG__.start({ timeFetches: true })');
}

async function pollFigures(session, service) {
  fillRoom(service, 'benchroom', 2000);
  await openWith(session, service, 'benchroom');
  if (!(await session.waitFor('return window.__OSTRILON_SESSION_DEBUG__.state().messages.length === 2000', { timeout: 30000 }))) {
    throw new Error('the room did not open with 2,000 messages');
  }
  await new Promise((r) => setTimeout(r, 1000));
  const one = async (withNews) => {
    if (withNews) service.post('benchroom', { role: 'user', content: sentence(), nickname: 'bob', client_id: 'client_bob', job_id: `bob-${Math.random()}` });
    return inPage(session, `
      const room = 'benchroom';
      chat.fetchTimes();
      const t = performance.now();
      await chat.call('pollTick', room);
      const total = performance.now() - t;
      const fetches = chat.fetchTimes().filter((x) => x.path.includes('/' + room + '/'));
      const wait = fetches.reduce((sum, x) => sum + x.ms, 0);
      const messages = fetches.find((x) => x.path.includes('/messages'));
      return { total, wait, ref: messages ? messages.ms : NaN, count: fetches.length, shown: chat.state().messages.length };`);
  };
  const idle = []; const news = []; const refIdle = []; const refNews = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const withNews of r % 2 ? [true, false] : [false, true]) {
      const x = await one(withNews);
      if (x.count !== 2) continue; // a round that met the page's own poll in flight
      (withNews ? news : idle).push(x.total - x.wait);
      (withNews ? refNews : refIdle).push(x.ref);
    }
  }
  const shown = await session.execute('return window.__OSTRILON_SESSION_DEBUG__.state().messages.length');
  return { idle: trimmedMean(idle), refIdle: trimmedMean(refIdle), news: trimmedMean(news), refNews: trimmedMean(refNews), shown, rounds: idle.length };
}

async function grepFigures(session, service) {
  for (let i = 0; i < 20; i++) fillRoom(service, `grep${String(i).padStart(2, '0')}`, 2000);
  await openWith(session, service, null);
  if (!(await session.waitFor('return window.__OSTRILON_SESSION_DEBUG__.state().rooms.length === 20', { timeout: 30000 }))) {
    throw new Error('the rooms did not list');
  }
  await inPage(session, 'await chat.mountTranscripts();');
  const grep = (line) => inPage(session, `
    const t = performance.now(); const r = await shell.runShellCommand(args[0]); return { ms: performance.now() - t, ...r };`, [line]);
  const cold = await grep('grep -rn needle /chat_logs');
  if (cold.exitCode !== 0) throw new Error(`grep failed: ${cold.stderr}`);

  // The same transcripts as files, as the page renders them.
  const dir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'room-poll-'));
  try {
    for (let i = 0; i < 20; i++) {
      const id = `grep${String(i).padStart(2, '0')}`;
      const text = await inPage(session, `return (await shell.runShellCommand('cat /chat_logs/' + args[0] + '/chat.txt')).stdout;`, [id]);
      fs.mkdirSync(path.join(dir, id));
      fs.writeFileSync(path.join(dir, id, 'chat.txt'), text.endsWith('\n') ? text : text + '\n');
    }
    const spawnMs = median(Array.from({ length: 5 }, () => { const t = performance.now(); spawnSync('busybox', ['true']); return performance.now() - t; }));
    const busybox = () => {
      const t = performance.now();
      const r = spawnSync('busybox', ['grep', '-rn', 'needle', '.'], { cwd: dir, encoding: 'utf8', maxBuffer: 1 << 28 });
      return { ms: performance.now() - t - spawnMs, stdout: r.stdout };
    };
    const norm = (text) => text.split('\n').filter(Boolean).map((l) => l.replace(/^(\/chat_logs\/|\.\/)/, '')).sort().join('\n');
    const ours = []; const ref = [];
    let equal = true;
    for (let r = 0; r < GREP_ROUNDS; r++) {
      const pair = r % 2 ? [busybox(), await grep('grep -rn needle /chat_logs')] : [await grep('grep -rn needle /chat_logs'), busybox()];
      const [o, b] = r % 2 ? [pair[1], pair[0]] : pair;
      if (norm(o.stdout) !== norm(b.stdout)) equal = false;
      ours.push(o.ms); ref.push(b.ms);
    }
    const bytes = fs.readdirSync(dir).reduce((n, id) => n + fs.statSync(path.join(dir, id, 'chat.txt')).size, 0);
    return { cold: cold.ms, ours: median(ours), ref: median(ref), equal, bytes, lines: cold.stdout.split('\n').filter(Boolean).length, spawnMs };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const poll = await startSessionService({ wholeHistory: true });
let pollResult;
try {
  await withApp(async ({ session }) => {
    await session.setTimeouts({ script: 120000 });
    pollResult = await pollFigures(session, poll);
  });
} finally {
  await poll.close();
}
const grepService = await startSessionService({ wholeHistory: true });
let grepResult;
try {
  await withApp(async ({ session }) => {
    await session.setTimeouts({ script: 300000 });
    grepResult = await grepFigures(session, grepService);
  });
} finally {
  await grepService.close();
}

const p = pollResult;
console.log(`# room of 2,000 messages (shown: ${p.shown}); ${p.rounds} rounds; ours = tick time less its two requests (trimmed means)`);
console.log(`# goals: at most 2 ms a tick with nothing new, 8 ms with one new message`);
console.log(`# against the reference: idle tick ${f(p.idle)} ms to ${f(p.refIdle)} ms, news tick ${f(p.news)} ms to ${f(p.refNews)} ms`);
console.log(budgetLine('room-poll-idle-tick-budget', p.idle, 2, 'ms'));
console.log(budgetLine('room-poll-news-tick-budget', p.news, 8, 'ms'));
const g = grepResult;
console.log(`# grep -rn over 20 transcripts (${(g.bytes / 1e6).toFixed(1)} MB, ${g.lines} matching lines); outputs ${g.equal ? 'equal' : 'DIFFERENT'}`);
console.log(`# first search, fetching every room from the service: ${f(g.cold)} ms; BusyBox spawn ${f(g.spawnMs)} ms subtracted`);
console.log(`RATIO chat-logs-grep ${(g.ours / g.ref).toFixed(3)} ours=${f(g.ours)} ref=${f(g.ref)} unit=ms goal=2`);
