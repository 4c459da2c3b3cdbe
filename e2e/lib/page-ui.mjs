// What a person does on the chat page, for the e2e tests that drive it: press a button by
// its text, type into a field, wait for a text, answer the host's dialogs.
import assert from 'node:assert/strict';
import { saveScreenshot as save } from './app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A screenshot once two frames have been drawn, so it shows what the test just saw. The debug
 * controls that the tests' address opens are switched off first, as a user sees it, unless
 * the test goes on using them (`keepDebugControls`).
 */
export async function saveScreenshot(session, name, { keepDebugControls = false } = {}) {
  if (!keepDebugControls) {
    await session.execute(`const on = Array.from(document.querySelectorAll('.chat-header button'))
      .find((b) => b.textContent.trim() === '🖥️ ON');
      if (on) on.click();`);
  }
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));`);
  return save(session, name.endsWith('.png') ? name : `${name}.png`);
}

// The click runs after the script has answered: a native dialog opened by the click would
// otherwise hold the page's script, and this call with it, until it is answered.
export async function press(session, text, scope = 'body') {
  const ok = await session.waitFor(
    `const all = Array.from(document.querySelectorAll(arguments[1] + ' button, ' + arguments[1] + ' a, ' + arguments[1] + ' [role=button]'));
     const el = all.find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!el) return false;
     setTimeout(() => el.click(), 50);
     return true;`,
    { args: [text, scope] },
  );
  assert.ok(ok, `no enabled button "${text}" in ${scope}`);
}

export async function clickSelector(session, selector) {
  const ok = await session.waitFor(
    `const el = document.querySelector(arguments[0]); if (!el) return false; setTimeout(() => el.click(), 50); return true;`,
    { args: [selector] },
  );
  assert.ok(ok, `nothing to click at ${selector}`);
}

export async function seeText(session, text, scope = 'body', timeout = 10000) {
  const ok = await session.waitFor(
    `const el = document.querySelector(arguments[1]); return !!el && el.innerText.includes(arguments[0]);`,
    { args: [text, scope], timeout },
  );
  if (!ok) {
    const shown = await session.execute('return document.body.innerText').catch(() => '?');
    assert.fail(`"${text}" never showed in ${scope}; the page shows:\n${shown}`);
  }
}

/** Types into a React-controlled field as a user's input event would. */
export async function typeInto(session, selector, text) {
  const found = await session.waitFor(
    `const el = document.querySelector(arguments[0]);
     if (!el || el.disabled) return false;
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    { args: [selector, text] },
  );
  assert.ok(found, `no enabled field ${selector}`);
}

/** Types a message into the chat input and sends it with Enter. */
export async function sendMessage(session, text) {
  await typeInto(session, '.chat-input-area textarea', text);
  await session.execute(
    `document.querySelector('.chat-input-area textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`,
  );
}

/** The oldest open host dialog ({kind, text, name?}), answered; fails when none comes. */
export async function answerHostDialog(session, accept, path) {
  for (let i = 0; i < 80; i++) {
    const dialogs = await session.hostDialogs();
    if (dialogs.length > 0) {
      await session.answerHostDialog(accept, path);
      return dialogs[0];
    }
    await sleep(100);
  }
  assert.fail('no host dialog came');
}

/** A confirmation is WebKit's own prompt, which automation answers; answers its text. */
export async function answerConfirm(session, accept) {
  for (let i = 0; i < 50; i++) {
    try {
      const text = await session.alertText();
      await (accept ? session.acceptAlert() : session.dismissAlert());
      return text;
    } catch (e) {
      if (e.error !== 'no such alert') throw e;
    }
    await sleep(100);
  }
  assert.fail('no confirmation came');
}

/** The chat page's session state, as its debug tools show it. */
export const pageState = (session) =>
  session.execute('return JSON.parse(JSON.stringify(window.__OSTRILON_DEBUG_TOOLS__.chatPage.state()))');

export async function untilState(session, script, what, timeout = 10000) {
  const ok = await session.waitFor(
    `const tools = window.__OSTRILON_DEBUG_TOOLS__; if (!tools || !tools.chatPage) return false;
     const s = tools.chatPage.state(); return (${script});`,
    { timeout },
  );
  assert.ok(ok, `never happened: ${what ?? script}`);
}
