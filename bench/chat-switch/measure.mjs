// In the e2e app against the loopback chat service: two rooms of 500 messages each, both
// opened once, then switched between by a WebDriver click on the room's item in the
// sidebar. Timed in the page from the click's dispatch to the frame that shows the new
// room's newest message. The reference, in the same window and the same rounds, is the same
// measurement of a click whose handler only changes a line of text: the floor of click to
// screen here. Alternating rounds, medians.
import { saveScreenshot } from '../../e2e/lib/app.mjs';
import { FIRST_RUN_ACCEPTED, withChatApp } from '../../e2e/lib/chat.mjs';
import { benchRounds } from '../lib/rounds.mjs';

const ROUNDS = benchRounds('CHAT_SWITCH_ROUNDS', 20);
const GOAL_MS = 150;
const CLIENT = 'client_bench';
const ROOMS = ['switchroomaa', 'switchroombb'];
const COUNT = 500;
// The sidebar shows each room's newest text too; only the message list counts.
const MESSAGES = '.chat-messages';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

// Seeded text, so every run shows the same rooms: prose with some Markdown, and now and
// then a code block, as a working conversation has.
let seed = 0x9e3779b9;
const rand = () => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) / 2 ** 32; };
const WORDS = ['alpha', 'build', 'cache', 'delta', 'error', 'files', 'graph', 'index', 'model', 'query', 'route', 'shell', 'token', 'value'];
const sentence = () => Array.from({ length: 6 + Math.floor(rand() * 12) }, () => WORDS[Math.floor(rand() * WORDS.length)]).join(' ');
const newest = (room) => `newest message of ${room}`;
function text(room) {
  return (i) => {
    if (i === COUNT - 1) return newest(room);
    if (i % 2 === 0) return sentence();
    if (i % 10 === 1) return `${sentence()}:\n\n\`\`\`js\nconst ${WORDS[i % WORDS.length]} = load("${sentence()}");\n\`\`\`\n\n${sentence()}.`;
    return `**${sentence()}.** ${sentence()}, \`${WORDS[i % WORDS.length]}\`.\n\n- ${sentence()}\n- ${sentence()}`;
  };
}

// Arms the page for one timed click: the click's dispatch time on the target, then the first
// frame after the element at `scope` holds `marker` (rendered, then a task after that frame).
const ARM = `
  const [selector, marker, scope] = arguments;
  const probe = (window.__switchProbe = { clickAt: null, shownAt: null });
  const target = document.querySelector(selector);
  target.addEventListener('click', () => { probe.clickAt = performance.now(); }, { capture: true, once: true });
  const holds = () => !!document.querySelector(scope)?.textContent.includes(marker);
  const seen = new MutationObserver(() => {
    if (probe.clickAt === null || !holds()) return;
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => { probe.shownAt = performance.now(); }, 0));
  });
  seen.observe(document.body, { childList: true, subtree: true, characterData: true });
  return !holds();`;

async function timedClick(session, selector, marker, scope) {
  if (!(await session.execute(ARM, [selector, marker, scope]))) throw new Error(`"${marker}" already shows before the click`);
  const found = await session.cmd('POST', '/element', { using: 'css selector', value: selector });
  await session.cmd('POST', `/element/${found[ELEMENT]}/click`, {});
  const shown = await session.waitFor(
    'const p = window.__switchProbe; return p.shownAt !== null && p.shownAt - p.clickAt;',
    { timeout: 10000, interval: 20 });
  if (typeof shown !== 'number') {
    const state = await session.execute(
      'return { clickAt: window.__switchProbe.clickAt, room: window.__OSTRILON_DEBUG_TOOLS__?.chatPage?.state().currentRoom, notice: document.querySelector(".room-notice")?.textContent ?? null }');
    throw new Error(`"${marker}" never showed after the click: ${JSON.stringify(state)}`);
  }
  return shown;
}

await withChatApp(
  async ({ session }) => {
    await session.setTimeouts({ script: 60000 });
    await session.setWindowRect({ width: 1400, height: 900 });
    const opened = await session.waitFor(`return !!document.querySelector('${MESSAGES}')?.textContent.includes(${JSON.stringify(newest(ROOMS[0]))})`, { timeout: 30000 });
    if (!opened) throw new Error('the first room did not open');
    // The reference's button, outside the app's tree: its click only changes a line of text.
    await session.execute(`
      const b = document.createElement('button');
      b.id = 'switch-bench-reference';
      b.textContent = 'reference';
      b.style.cssText = 'position:fixed;right:8px;bottom:8px;z-index:9999';
      const line = document.createElement('span');
      line.style.cssText = 'position:fixed;right:100px;bottom:8px;z-index:9999';
      let n = 0;
      b.addEventListener('click', () => { line.textContent = 'reference click ' + (++n); });
      document.body.append(b, line);`);
    const item = (room) => `.room-item[data-room-id="${room}"]`;
    // Both rooms visited once: the second, then back to the first.
    await timedClick(session, item(ROOMS[1]), newest(ROOMS[1]), MESSAGES);
    await timedClick(session, item(ROOMS[0]), newest(ROOMS[0]), MESSAGES);
    const ours = [], ref = [];
    let n = 0;
    for (let r = 0; r < ROUNDS; r++) {
      const room = ROOMS[(r + 1) % 2];
      const switchOnce = () => timedClick(session, item(room), newest(room), MESSAGES);
      const refOnce = () => timedClick(session, '#switch-bench-reference', `reference click ${++n}`, 'body');
      if (r % 2) { ref.push(await refOnce()); ours.push(await switchOnce()); }
      else { ours.push(await switchOnce()); ref.push(await refOnce()); }
      // Let the room's older messages finish drawing, as they would before a person's next click.
      await new Promise((resolve) => setTimeout(resolve, 400));
    }
    await saveScreenshot(session, 'bench-chat-switch.png');
    const o = median(ours), f = median(ref);
    console.log(`chat-switch: switch ${ours.map((t) => t.toFixed(0)).join(' ')} ms`);
    console.log(`chat-switch: reference click ${ref.map((t) => t.toFixed(0)).join(' ')} ms`);
    console.log(`# two rooms of ${COUNT} messages, both opened once before; ${ROUNDS} rounds; goal ${GOAL_MS} ms`);
    console.log(`# against the reference click: ${o.toFixed(1)} ms to ${f.toFixed(1)} ms (${(o / f).toFixed(2)}x)`);
    console.log(`RATIO chat-switch-budget ${(o / GOAL_MS).toFixed(3)} ours=${o.toFixed(1)} ref=${GOAL_MS} unit=ms goal=1`);
  },
  {
    seed: (service) => {
      for (const room of ROOMS) service.fillRoom(room, COUNT, { owner: CLIENT, nickname: 'bench', text: text(room) });
    },
    storage: {
      ...FIRST_RUN_ACCEPTED,
      ostrilon_client_id: CLIENT,
      ostrilon_chat_rooms: JSON.stringify(ROOMS.map((id, i) => ({ id, lastMessage: '', createdAt: Date.UTC(2026, 0, 1) + i, updatedAt: Date.UTC(2026, 0, 1) + i, isShared: false }))),
      ostrilon_chat_room_id: JSON.stringify(ROOMS[0]),
    },
  },
);
