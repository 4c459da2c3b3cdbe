// alert, confirm and prompt on native dialogs: confirm and prompt on
// WebKit's own, which automation answers, handing the caller the user's
// answer before the caller goes on; alert on the host's message dialog, which leaves the page running
// and which the e2e build's hook answers.
import assert from 'node:assert/strict';
import test from 'node:test';
import { openPage, saveScreenGrab, saveScreenshot, withApp } from '../lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForHostDialog(session) {
  for (let i = 0; i < 50; i++) {
    const open = await session.hostDialogs();
    if (open.length) return open;
    await sleep(100);
  }
  throw new Error('no host dialog appeared');
}

async function waitForPrompt(session) {
  for (let i = 0; i < 50; i++) {
    try {
      return await session.alertText();
    } catch (e) {
      if (e.error !== 'no such alert') throw e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no dialog appeared');
}

test('confirm answered no and then yes through the prompt endpoints', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const ask = `window.__log = [];
      setTimeout(() => {
        const answer = confirm(arguments[0]);
        window.__log.push(answer);
        window.__log.push('after');
      }, 0);`;
    await session.execute(ask, ['Delete this room?']);
    assert.equal(await waitForPrompt(session), 'Delete this room?');
    await session.dismissAlert();
    assert.deepEqual(await session.waitFor('return window.__log.length === 2 && window.__log'), [false, 'after']);

    await session.execute(ask, [42]);
    assert.equal(await waitForPrompt(session), '42');
    await session.acceptAlert();
    assert.deepEqual(await session.waitFor('return window.__log.length === 2 && window.__log'), [true, 'after']);
  });
});

test('prompt shows its text and default, and answers the entry or null before its caller goes on', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const ask = `window.__log = [];
      setTimeout(() => {
        const answer = prompt(arguments[0], arguments[1]);
        window.__log.push(answer);
        window.__log.push('after');
      }, 0);`;
    const link = 'http://127.0.0.1:9/chat/share/ab12';
    await session.execute(ask, ['Copy this share link:', link]);
    assert.equal(await waitForPrompt(session), 'Copy this share link:');
    saveScreenGrab('prompt-open.png');
    // Accepted as it stands: the default comes back.
    await session.acceptAlert();
    assert.deepEqual(await session.waitFor('return window.__log.length === 2 && window.__log'), [link, 'after']);

    await session.execute(ask, ['Name?', 'old']);
    await waitForPrompt(session);
    await session.sendAlertText('typed name');
    await session.acceptAlert();
    assert.deepEqual(await session.waitFor('return window.__log.length === 2 && window.__log'), ['typed name', 'after']);

    await session.execute(ask, ['Name?', 'old']);
    await waitForPrompt(session);
    await session.dismissAlert();
    assert.deepEqual(await session.waitFor('return window.__log.length === 2 && window.__log'), [null, 'after']);
  });
});

test('alert returns at once and its dialog follows', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    await session.execute(`setTimeout(() => {
      const t0 = performance.now();
      alert('Saved');
      window.__blockedMs = performance.now() - t0;
    }, 0);`);
    assert.deepEqual(await waitForHostDialog(session), [{ kind: 'message', text: 'Saved' }]);
    await new Promise((r) => setTimeout(r, 500));
    await session.answerHostDialog(true);
    const [blocked] = await session.waitFor("return typeof window.__blockedMs === 'number' && [window.__blockedMs]");
    assert.ok(blocked < 400, `alert held its caller for ${blocked} ms`);
  });
});

test('an open alert leaves the page running until it is dismissed', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    await session.execute(`window.__ticks = 0;
      setInterval(() => { window.__ticks++; }, 100);
      setTimeout(() => alert('Still running?'), 0);`);
    assert.deepEqual(await waitForHostDialog(session), [{ kind: 'message', text: 'Still running?' }]);
    const before = await session.execute('return window.__ticks');
    // A fetch callback runs too while the dialog is open.
    const fetched = await session.executeAsync(`const done = arguments[arguments.length - 1];
      fetch('/index.html').then((r) => r.text()).then((t) => done(t.length > 0), () => done(false));`);
    assert.equal(fetched, true);
    await sleep(1000);
    const after = await session.execute('return window.__ticks');
    // Ten ticks were due; a busy machine may lose a few, a frozen page all.
    assert.ok(after - before >= 5, `the interval ticked ${after - before} times in 1 s`);
    assert.deepEqual(await session.hostDialogs(), [{ kind: 'message', text: 'Still running?' }]);
    await saveScreenshot(session, 'alert-open.png');

    await session.answerHostDialog(false);
    assert.deepEqual(await session.hostDialogs(), []);
    const later = await session.execute('return window.__ticks');
    await sleep(300);
    assert.ok((await session.execute('return window.__ticks')) > later, 'the interval stopped after the dialog');
  });
});
