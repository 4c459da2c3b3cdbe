// The page's navigator.clipboard.writeText reaches the desktop's clipboard,
// also when the copy follows an awaited request rather than the click itself
// (as sharing a room does).
import assert from 'node:assert/strict';
import test from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';

test('writeText puts the text on the clipboard, with no click just before', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const copy = `const done = arguments[arguments.length - 1];
      new Promise((r) => setTimeout(r, 1500))
        .then(() => navigator.clipboard.writeText(arguments[0]))
        .then((v) => done({ ok: true, value: v === undefined ? 'undefined' : v }), (e) => done({ ok: false, error: e.name + ': ' + e.message }));`;
    const link = 'http://127.0.0.1:9/chat/share/ab12';
    assert.deepEqual(await session.executeAsync(copy, [link]), { ok: true, value: 'undefined' });
    assert.equal(await session.hostClipboard(), link);
    assert.deepEqual(await session.executeAsync(copy, ['héllo ✓\nsecond line']), { ok: true, value: 'undefined' });
    assert.equal(await session.hostClipboard(), 'héllo ✓\nsecond line');
  });
});
