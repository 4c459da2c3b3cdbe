// The message view in the real app, on its preview room (#/dev/messages on a debug page): a
// reply with Markdown, code and a path link; command cards in their states; the job-details
// dialog; raw markup in a reply staying text; a long line kept inside its bubble; the input.
import assert from 'node:assert/strict';
import test from 'node:test';
import { openPage, saveScreenshot, withApp } from '../lib/app.mjs';

const ROUTE = '/?debug=true#/dev/messages';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function shot(session, name) {
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));`);
  return saveScreenshot(session, name);
}

async function find(session, css) {
  const end = Date.now() + 10000;
  for (;;) {
    try {
      const found = await session.cmd('POST', '/element', { using: 'css selector', value: css });
      if (found?.[ELEMENT]) return found[ELEMENT];
    } catch (e) {
      if (Date.now() > end) throw new Error(`no element ${css}: ${e.message ?? e.error}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function click(session, css) {
  await session.cmd('POST', `/element/${await find(session, css)}/click`, {});
}

async function setTheme(session, theme) {
  await session.execute(`const s = JSON.parse(localStorage.getItem('ostrilon_settings') || '{}');
    s.theme = arguments[0]; localStorage.setItem('ostrilon_settings', JSON.stringify(s));`, [theme]);
}

async function openPreview(session) {
  await openPage(session, ROUTE);
  const ready = await session.waitFor("return document.querySelectorAll('.message-wrapper').length > 5 && !!document.querySelector('.message-code .token')");
  assert.ok(ready, 'the preview room did not render with highlighted code');
}

test('the preview room: Markdown, safe links, cards, job details, input; both themes and sizes', async () => {
  await withApp(async ({ session }) => {
    await session.setWindowRect({ width: 1100, height: 800 });
    await openPreview(session);

    const facts = await session.execute(`
      const md = document.querySelector('.message-markdown');
      return {
        headings: [...md.querySelectorAll('h1, h2')].map((h) => h.textContent),
        items: md.querySelectorAll('li').length,
        markup: document.querySelectorAll('.chat-messages script, .chat-messages iframe, .chat-messages img, .chat-messages svg').length,
        rawShown: md.textContent.includes('<script>window.__pwned = 1</script>') && md.textContent.includes('<img src=x onerror='),
        pwned: window.__pwned ?? null,
        outside: [...md.querySelectorAll('a.message-link')].map((a) => [a.getAttribute('href'), a.title, a.target, a.rel]),
        hrefs: [...document.querySelectorAll('.chat-messages a')].map((a) => a.getAttribute('href')),
        image: document.querySelector('.message-image-link')?.textContent ?? null,
        pathLinks: [...document.querySelectorAll('a.workspace-path-link')].map((a) => a.title),
        cards: [...document.querySelectorAll('.command-card')].map((c) => c.className.split(' ')[1]),
        languages: [...document.querySelectorAll('.message-code-language')].map((l) => l.textContent),
        invalid: document.body.innerText.includes('Invalid Date'),
        wide: document.documentElement.scrollWidth > window.innerWidth,
      };`);
    assert.deepEqual(facts.headings, ['Project plan', 'Steps']);
    assert.ok(facts.items >= 6);
    assert.equal(facts.markup, 0, 'raw markup or an image reached the page');
    assert.ok(facts.rawShown, 'raw markup is shown as text');
    assert.equal(facts.pwned, null);
    assert.deepEqual(facts.outside, [['https://example.invalid/docs', 'https://example.invalid/docs', '_blank', 'noopener noreferrer']]);
    assert.ok(!facts.hrefs.some((h) => /^javascript:/i.test(h ?? '')), 'a javascript: address became a link');
    assert.match(facts.image, /tracker/);
    // README.md resolves in the current directory: the workspace folder once it is mounted.
    assert.ok(facts.pathLinks.includes('Open /home/user/notes'), JSON.stringify(facts.pathLinks));
    assert.ok(facts.pathLinks.some((t) => /^Open \/home\/user\/(workspace\/)?README\.md$/.test(t)), JSON.stringify(facts.pathLinks));
    assert.deepEqual(facts.cards, ['command-card-done', 'command-card-failed', 'command-card-historical', 'command-card-running']);
    assert.deepEqual(facts.languages, ['js', 'python', 'brainfuck']);
    assert.equal(facts.invalid, false);
    assert.equal(facts.wide, false, 'a long line widened the page');

    // A path link opens through the page's callback.
    await click(session, 'a.workspace-path-link[title="Open /home/user/notes"]');
    assert.ok(await session.waitFor("return document.querySelector('[data-testid=preview-events]').textContent.includes('open: /home/user/notes')"));

    await shot(session, 'messages-dark-1100x800-top.png');

    // The failed card opens on its output; the running one does not open.
    await click(session, '.command-card-failed .command-card-header');
    await click(session, '.command-card-running .command-card-header');
    const cards = await session.execute(`return {
      failed: document.querySelector('.command-card-failed .command-card-text')?.textContent,
      badge: document.querySelector('.command-card-failed .command-card-badge')?.textContent,
      running: !!document.querySelector('.command-card-running .command-card-output'),
    }`);
    assert.match(cards.failed, /No rule to make target/);
    assert.equal(cards.badge, 'exit 2');
    assert.equal(cards.running, false);
    await session.execute("document.querySelector('.command-card-failed').scrollIntoView({ block: 'center' })");
    await shot(session, 'messages-dark-1100x800-cards.png');

    // The job-details dialog from the assistant's name.
    await click(session, '.message-wrapper.assistant .message-name.message-job-link');
    assert.ok(await session.waitFor("return document.body.innerText.includes('Processing Time:')"));
    const dialog = await session.execute("return document.querySelector('[role=dialog]').innerText");
    assert.match(dialog, /Job Details/);
    assert.match(dialog, /3\.46s/);
    assert.match(dialog, /advanced/);
    await shot(session, 'messages-dark-1100x800-job-details.png');
    await session.execute("document.querySelector('.ui-dialog-close').click()");

    // Enter sends the trimmed text; a list scrolled to its bottom stays there.
    await session.execute("const s = document.querySelector('.chat-messages'); s.scrollTop = s.scrollHeight");
    await new Promise((r) => setTimeout(r, 100));
    const field = await find(session, 'textarea.chat-input');
    await session.cmd('POST', `/element/${field}/value`, { text: '  hello there  \uE007' });
    assert.ok(await session.waitFor("return [...document.querySelectorAll('.message-wrapper.right .message-plain-text')].some((e) => e.textContent === 'hello there')"));
    assert.equal(await session.execute("return document.querySelector('textarea.chat-input').value"), '');
    const pinned = await session.execute("const s = document.querySelector('.chat-messages'); return s.scrollHeight - s.scrollTop - s.clientHeight");
    assert.ok(pinned < 5, 'the list stays at the bottom after a new message');

    // Shift+Enter makes lines: the field grows, and from 120 pixels on it scrolls instead.
    const heights = [];
    for (let i = 0; i < 10; i++) {
      await session.cmd('POST', `/element/${field}/value`, { text: '\uE008\uE007\uE008line' });
      heights.push(await session.execute("const f = document.querySelector('textarea.chat-input'); return [f.offsetHeight, getComputedStyle(f).overflowY]"));
    }
    assert.ok(heights[2][0] > heights[0][0], JSON.stringify(heights));
    assert.deepEqual(heights[9], [120, 'auto']);
    assert.equal(await session.execute("return document.querySelectorAll('.message-wrapper.right').length"), 3, 'Shift+Enter sent something');
    await shot(session, 'messages-dark-1100x800-input.png');

    await session.execute("document.querySelector('.chat-messages').scrollTop = 0");
    await shot(session, 'messages-dark-1100x800.png');
    await session.setWindowRect({ width: 500, height: 400 });
    await session.execute("document.querySelector('.message-wrapper.assistant').scrollIntoView()");
    assert.equal(await session.execute('return document.documentElement.scrollWidth > window.innerWidth'), false);
    await shot(session, 'messages-dark-500x400.png');

    await setTheme(session, 'light');
    await session.execute('location.reload()');
    await openPreview(session);
    await session.execute("document.querySelector('.message-wrapper.assistant').scrollIntoView()");
    await shot(session, 'messages-light-500x400.png');
    await session.setWindowRect({ width: 1100, height: 800 });
    await session.execute("document.querySelector('.command-card').scrollIntoView({ block: 'center' })");
    await shot(session, 'messages-light-1100x800.png');
    // The long line scrolls inside its own code block.
    await session.execute("[...document.querySelectorAll('.message-code')].pop().scrollIntoView({ block: 'center' })");
    const code = await session.execute("const c = [...document.querySelectorAll('.message-code')].pop(); return [c.scrollWidth > c.clientWidth, document.documentElement.scrollWidth > window.innerWidth]");
    assert.deepEqual(code, [true, false]);
    await shot(session, 'messages-light-1100x800-long-line.png');
    await setTheme(session, 'dark');
  });
});

test('bad replies render without holding the page and without errors', async (t) => {
  await withApp(async ({ session }) => {
    await session.setTimeouts({ script: 60000 });
    await openPage(session, '/?debug=true#/contact');
    assert.ok(await session.waitFor('return !!window.__OSTRILON_MESSAGE_VIEW_BENCH__', { timeout: 20000 }));
    const got = await session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__OSTRILON_MESSAGE_VIEW_BENCH__.badInput().then(done, (e) => done({ failure: String(e) }))`);
    assert.equal(got.failure, undefined);
    // A 2 MB reply, 10,000 lines, 1,000 nested lists, an unknown language, empty messages, an
    // unparsable time and links to missing files, all in one room.
    // How long it took is the benchmarks' business (bench/message-view): a figure asserted here
    // fails whenever the machine is busy. Printed so a slow run can still be seen.
    t.diagnostic(`first render ${Math.round(got.render)} ms, longest hold ${Math.round(got.longestHold)} ms`);
    assert.ok(!/Invalid Date|NaN/.test(got.text));
    assert.match(got.text, /qapla'/);
  });
});
