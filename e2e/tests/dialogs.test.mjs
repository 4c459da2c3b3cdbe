// alert and confirm on native dialogs that automation can answer; confirm
// hands the caller the user's answer before the caller goes on.
import assert from 'node:assert/strict';
import test from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';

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

test('alert returns at once and its dialog follows', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    await session.execute(`setTimeout(() => {
      const t0 = performance.now();
      alert('Saved');
      window.__blockedMs = performance.now() - t0;
    }, 0);`);
    assert.equal(await waitForPrompt(session), 'Saved');
    await new Promise((r) => setTimeout(r, 500));
    await session.acceptAlert();
    const [blocked] = await session.waitFor("return typeof window.__blockedMs === 'number' && [window.__blockedMs]");
    assert.ok(blocked < 400, `alert held its caller for ${blocked} ms`);
  });
});
