// Typing in the real chat page, the way a person types: WebDriver key events, one character
// at a time, 30 ms apart, into the chat input. Each keystroke is timed in the page from the
// key event's own time stamp (when the key was pressed, however long the page then kept it
// waiting) to the first task after the next painted frame.
//
// Three runs of keys:
//  - opened:  right after a click opens a room whose history holds 1,000 messages, from the
//             moment the input takes keys (the first seconds, when the room's work is done);
//  - settled: the same room several seconds later;
//  - the reference: a plain textarea added to the same page, typed the same way while the
//    page is settled: the floor of key to screen here.
// Reported: median, p95 and the longest keystroke of each, and how often the message list
// rendered while keys were typed.
import { FIRST_RUN_ACCEPTED, withChatApp } from '../../e2e/lib/chat.mjs';
import { budgetLine, quantile, ratioLine } from '../lib/report.mjs';
import { quick } from '../lib/rounds.mjs';

// The quick run (bench/run-all --quick) only shows that the measurement still works.
const KEYS = quick ? 5 : Number(process.env.TYPING_KEYS ?? 40);
const GAP_MS = 30;
const SETTLE_MS = quick ? 1000 : 6000;
const CLIENT = 'client_typing';
const IDLE_ROOM = 'typingroomaa';
const LONG_ROOM = 'typingroombb';
const COUNT = 1000;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const MEDIAN_BUDGET_MS = 8;
const P95_BUDGET_MS = 16;

// Seeded text, so every run types beside the same room: prose, Markdown and code, as a
// working conversation has.
let seed = 0x2545f491;
const rand = () => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) / 2 ** 32; };
const WORDS = ['alpha', 'build', 'cache', 'delta', 'error', 'files', 'graph', 'index', 'model', 'query', 'route', 'shell', 'token', 'value'];
const sentence = () => Array.from({ length: 6 + Math.floor(rand() * 12) }, () => WORDS[Math.floor(rand() * WORDS.length)]).join(' ');
function text(i) {
  if (i % 2 === 0) return sentence();
  if (i % 6 === 1) return `${sentence()}:\n\n\`\`\`js\nconst ${WORDS[i % WORDS.length]} = load("${sentence()}");\nconsole.log(${WORDS[(i + 3) % WORDS.length]});\n\`\`\`\n\n${sentence()}.`;
  return `**${sentence()}.** ${sentence()}, \`${WORDS[i % WORDS.length]}\`.\n\n- ${sentence()}\n- ${sentence()}`;
}

// Times every key that reaches `selector` from now on, into window.__typingProbe.
const ARM = `
  const [selector] = arguments;
  const field = document.querySelector(selector);
  const probe = (window.__typingProbe = { times: [], renders: null });
  const renders = () => window.__OSTRILON_DEBUG_TOOLS__?.messageList?.renders() ?? null;
  probe.rendersBefore = renders();
  field.addEventListener('keydown', (event) => {
    const pressed = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => probe.times.push(performance.now() - pressed), 0));
  }, { capture: true });
  probe.stop = () => { probe.renders = renders() === null ? null : renders() - probe.rendersBefore; };
  return !!field;`;

async function typeInto(session, selector, count) {
  if (!(await session.execute(ARM, [selector]))) throw new Error(`no ${selector} to type into`);
  const found = await session.cmd('POST', '/element', { using: 'css selector', value: selector });
  const id = found[ELEMENT];
  for (let i = 0; i < count; i++) {
    await session.cmd('POST', `/element/${id}/value`, { text: 'abcdefghij'[i % 10] });
    await new Promise((resolve) => setTimeout(resolve, GAP_MS));
  }
  const done = await session.waitFor('return window.__typingProbe.times.length >= arguments[0]', { args: [count], timeout: 30000, interval: 20 });
  if (!done) throw new Error(`only some of ${count} keys reached ${selector}`);
  return session.execute('window.__typingProbe.stop(); return window.__typingProbe;');
}

const summary = (times) => ({ median: quantile(times, 0.5), p95: quantile(times, 0.95), longest: Math.max(...times) });
const shown = (s) => `median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, longest ${s.longest.toFixed(0)} ms`;

await withChatApp(
  async ({ session }) => {
    await session.setTimeouts({ script: 60000 });
    await session.setWindowRect({ width: 1400, height: 900 });
    const input = 'textarea.chat-input';
    if (!(await session.waitFor(`return !!document.querySelector('${input}') && !!document.querySelector('.room-item[data-room-id="${LONG_ROOM}"]')`, { timeout: 30000 }))) {
      throw new Error('the chat page did not show its input and rooms');
    }
    // The plain textarea of the reference, outside the app's tree.
    await session.execute(`
      const field = document.createElement('textarea');
      field.id = 'typing-bench-reference';
      field.setAttribute('style', 'position:fixed;right:8px;top:8px;z-index:9999;width:200px;height:40px');
      document.body.append(field);`);
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const ref = await typeInto(session, '#typing-bench-reference', KEYS);

    // Open the long room the way a person does, and type at once.
    const item = await session.cmd('POST', '/element', { using: 'css selector', value: `.room-item[data-room-id="${LONG_ROOM}"]` });
    await session.cmd('POST', `/element/${item[ELEMENT]}/click`, {});
    const opened = await typeInto(session, input, KEYS);
    const shows = await session.execute(`return document.querySelectorAll('.chat-messages .message-wrapper').length`);
    await session.execute(`document.querySelector('${input}').value = ''; document.querySelector('${input}').dispatchEvent(new Event('input', { bubbles: true }))`);

    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const settled = await typeInto(session, input, KEYS);
    const ref2 = await typeInto(session, '#typing-bench-reference', KEYS);

    const o = summary(opened.times), s = summary(settled.times), r = summary([...ref.times, ...ref2.times]);
    console.log(`message-view typing: opened  ${opened.times.map((t) => t.toFixed(0)).join(' ')} ms`);
    console.log(`message-view typing: settled ${settled.times.map((t) => t.toFixed(0)).join(' ')} ms`);
    console.log(`message-view typing: plain   ${[...ref.times, ...ref2.times].map((t) => t.toFixed(0)).join(' ')} ms`);
    console.log(`# a room of ${COUNT} messages (${shows} drawn after the first keys); ${KEYS} keys ${GAP_MS} ms apart per run`);
    console.log(`# right after opening: ${shown(o)}; the list rendered ${opened.renders ?? '?'} times`);
    console.log(`# settled: ${shown(s)}; the list rendered ${settled.renders ?? '?'} times`);
    console.log(`# plain textarea: ${shown(r)}`);
    console.log(`# goals: median <= ${MEDIAN_BUDGET_MS} ms and p95 <= ${P95_BUDGET_MS} ms, also right after opening; the list never rendered while typing`);
    console.log(ratioLine('message-view-typing-opened', o.median, r.median, 'ms', 1.1));
    console.log(ratioLine('message-view-typing-settled', s.median, r.median, 'ms', 1.1));
    console.log(budgetLine('message-view-typing-opened-budget', o.median, MEDIAN_BUDGET_MS, 'ms'));
    console.log(budgetLine('message-view-typing-opened-p95-budget', o.p95, P95_BUDGET_MS, 'ms'));
    console.log(budgetLine('message-view-typing-settled-budget', s.median, MEDIAN_BUDGET_MS, 'ms'));
  },
  {
    seed: (service) => {
      service.fillRoom(IDLE_ROOM, 2, { owner: CLIENT, nickname: 'bench' });
      service.fillRoom(LONG_ROOM, COUNT, { owner: CLIENT, nickname: 'bench', text });
    },
    storage: {
      ...FIRST_RUN_ACCEPTED,
      ostrilon_client_id: CLIENT,
      ostrilon_chat_rooms: JSON.stringify([IDLE_ROOM, LONG_ROOM].map((id, i) => ({ id, lastMessage: '', createdAt: Date.UTC(2026, 0, 1) + i, updatedAt: Date.UTC(2026, 0, 1) + i, isShared: false }))),
      ostrilon_chat_room_id: JSON.stringify(IDLE_ROOM),
    },
  },
);
