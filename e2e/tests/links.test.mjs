// Links meant for the outside world open with the desktop's default handler
// (here a recording stand-in registered for the temporary home) and the
// window stays on the app.
import assert from 'node:assert/strict';
import test from 'node:test';
import { homeWithRecordingHandler, openPage, removeDir, withApp } from '../lib/app.mjs';

async function click(session, css) {
  const el = await session.cmd('POST', '/element', { using: 'css selector', value: css });
  await session.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

async function until(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check() && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
  return check();
}

test('outside links open with the desktop handler; the window stays on the app', async () => {
  const { home, opened } = homeWithRecordingHandler();
  try {
    await withApp(async ({ session }) => {
      // Past the first-run notice, whose layer would take the clicks.
      await openPage(session, '/');
      await session.execute("localStorage.setItem('ostrilon_disclaimer_accepted', 'true')");
      await openPage(session, '/?links');
      await session.execute(`
        const add = (id, href, target) => {
          const a = document.createElement('a');
          a.id = id; a.href = href; a.textContent = id; a.style.cssText = 'display:block;font-size:30px';
          if (target) a.target = target;
          const span = document.createElement('span');
          span.textContent = ' inner';
          a.appendChild(span);
          document.body.prepend(a);
        };
        add('blank', 'https://example.invalid/page?q=1', '_blank');
        add('mail', 'mailto:someone@example.invalid', '_blank');
        add('plain', 'https://example.invalid/plain');
        add('local', '/share/abc', '_blank');`);
      const before = await session.url();
      await click(session, '#blank span');  // a click inside the link counts
      assert.ok(await until(() => opened().length >= 1), 'nothing was opened');
      await click(session, '#mail');
      assert.ok(await until(() => opened().length >= 2));
      // No target: the link opener leaves it alone and the window refuses the navigation; only the
      // open command reaches the desktop.
      await click(session, '#plain');
      await click(session, '#local');  // our own page: not handed to the desktop
      await new Promise((r) => setTimeout(r, 1000));
      assert.deepEqual(opened(), ['https://example.invalid/page?q=1', 'mailto:someone@example.invalid']);
      assert.equal(await session.url(), before);
    }, { home });
  } finally {
    removeDir(home);
  }
});

test("a message's outside link opens with the desktop handler", async () => {
  const { home, opened } = homeWithRecordingHandler();
  try {
    await withApp(async ({ session }) => {
      await openPage(session, '/?debug=true#/dev/messages');
      assert.ok(await session.waitFor("return !!document.querySelector('a.message-link')"), 'no message link');
      await click(session, 'a.message-link');
      assert.ok(await until(() => opened().length >= 1), 'nothing was opened');
      assert.deepEqual(opened(), ['https://example.invalid/docs']);
    }, { home });
  } finally {
    removeDir(home);
  }
});
