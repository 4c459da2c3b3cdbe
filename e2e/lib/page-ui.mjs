// What a person does on the chat page, for the e2e tests that drive it: press a button by
// its text, type into a field, wait for a text, answer the host's dialogs.
import assert from 'node:assert/strict';
import { saveScreenshot as save } from './app.mjs';
import { WebDriverError } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// WebDriver's keys outside text (Enter, Control, the modifier release, ...).
const SPECIAL_KEY = /[\uE000-\uF8FF]/;
// Control+A; the Control key stays down until the end of its command, so what follows is
// sent on its own.
const SELECT_ALL = '\uE009a';
const BACKSPACE = '\uE003';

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

/**
 * The WebDriver element found by `selector` (CSS, or XPath with `using: 'xpath'`) once it is
 * there and enabled.
 */
export async function findElement(session, selector, { using = 'css selector', timeout = 10000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const found = await session.cmd('POST', '/element', { using, value: selector });
      const id = found[ELEMENT];
      if (await session.cmd('GET', `/element/${id}/enabled`)) return id;
    } catch (e) {
      if (!(e instanceof WebDriverError)) throw e;
    }
    if (Date.now() > end) assert.fail(`no enabled field ${selector}`);
    await sleep(100);
  }
}

/**
 * Types `text` into a field with the keyboard, as a person does, in place of what it held:
 * the browser's own checks (length limits, required fields) see a typed value, and the page
 * gets real key and input events. WebDriver keys such as Enter ("\uE007") may be part of the
 * text. Comes back once the field holds the text.
 */
export async function typeInto(session, selector, text, { using } = {}) {
  const id = await findElement(session, selector, { using });
  const keys = (text) => session.cmd('POST', `/element/${id}/value`, { text });
  if ((await session.cmd('GET', `/element/${id}/property/value`)) !== '') {
    await keys(SELECT_ALL);
    await keys(BACKSPACE);
  }
  if (text !== '') await keys(text);
  if (SPECIAL_KEY.test(text)) return;
  const end = Date.now() + 10000;
  let shown;
  while ((shown = await session.cmd('GET', `/element/${id}/property/value`)) !== text && Date.now() < end) await sleep(50);
  assert.equal(shown, text, `the field ${selector} does not hold what was typed`);
}

/**
 * Puts `text` into a field from script, for bulk text that typing would take minutes over
 * (the browser's checks of typed values do not run). A value the page's next render put back
 * is set again, until the field has kept it.
 */
export async function setValue(session, selector, text) {
  const kept = await session.waitFor(
    `const el = document.querySelector(arguments[0]);
     if (!el || el.disabled) return false;
     if (el.__e2eValue === arguments[1] && el.value === arguments[1]) return true;
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     el.__e2eValue = arguments[1];
     return false;`,
    { args: [selector, text] },
  );
  assert.ok(kept, `the field ${selector} did not keep the text`);
}

/** Picks the option with `value` in a select list, as a click on it would. */
export async function choose(session, selector, value) {
  const id = await findElement(session, `${selector} option[value="${value}"]`);
  await session.cmd('POST', `/element/${id}/click`, {});
  const picked = await session.waitFor('return document.querySelector(arguments[0]).value === arguments[1]', {
    args: [selector, value],
  });
  assert.ok(picked, `${selector} did not take ${value}`);
}

/** Types a message into the chat input and sends it with Enter. */
export async function sendMessage(session, text) {
  await typeInto(session, '.chat-input-area textarea', text);
  const id = await findElement(session, '.chat-input-area textarea');
  await session.cmd('POST', `/element/${id}/value`, { text: '\uE007' });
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
