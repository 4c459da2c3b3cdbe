// The command channel as the page sees it: bare-string rejections, the
// per-launch key, where the bridge exists, and the allow list for plugin
// commands.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';
import { startServer } from '../lib/http-server.mjs';

test('an unknown command is rejected with the bare text "Command nope not found"', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    assert.deepEqual(await session.invoke('nope', {}), { error: 'Command nope not found', type: 'string' });
    // Names are matched byte for byte.
    assert.deepEqual(await session.invoke('Get_workspace_path', {}),
      { error: 'Command Get_workspace_path not found', type: 'string' });
    // A NUL byte is part of the name, not its end.
    assert.deepEqual(await session.invoke('read_file\u0000', { path: 'DIARY.txt' }),
      { error: 'Command read_file\u0000 not found', type: 'string' });
    // Plugins decode their arguments in the app's own words.
    assert.deepEqual(await session.invoke('plugin:dialog|message', { message: 5 }),
      { error: 'invalid args `message` for command `message`: invalid type: integer `5`, expected a string', type: 'string' });
    // A raw byte body reaches the host as bytes, which no command takes.
    const raw = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__OSTRILON__.core.invoke('read_file', new Uint8Array([104, 105])).then(
        (value) => done({ value }), (error) => done({ error, type: typeof error }));`);
    assert.deepEqual(raw, {
      error: 'invalid args `path` for command `read_file`: command read_file expected a value for key path but the IPC call used a bytes payload',
      type: 'string',
    });
    // The app's own commands answer without any allow-list check.
    const ws = await session.invoke('get_workspace_path', {});
    assert.equal(typeof ws.value, 'string', JSON.stringify(ws));
  });
});

test('a call with another key gets no answer at all', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const outcome = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.ostrilonIpc;
      const settled = { forged: false, missing: false, real: false };
      const mark = (k) => () => { settled[k] = true; };
      handler.postMessage({ key: '0'.repeat(64), cmd: 'get_workspace_path', args: '{}' }).then(mark('forged'), mark('forged'));
      handler.postMessage({ cmd: 'get_workspace_path', args: '{}' }).then(mark('missing'), mark('missing'));
      // The real bridge on the same handler does settle, so silence above is
      // the host's doing.
      window.__OSTRILON_IPC__.invoke('get_workspace_path', {}).then(mark('real'), mark('real'));
      setTimeout(() => done(settled), 1000);`);
    assert.deepEqual(outcome, { forged: false, missing: false, real: true });
  });
});

test('the bridge lives only in the top frame of the app: subframes get neither bridge nor key', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const seen = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const f = document.createElement('iframe');
      f.srcdoc = '<p>child</p>';
      f.onload = () => done({
        ipc: typeof f.contentWindow.__OSTRILON_IPC__,
        api: typeof f.contentWindow.__OSTRILON__,
        top: typeof window.__OSTRILON_IPC__,
        key: /[0-9a-f]{64}/.test(f.contentDocument.documentElement.outerHTML),
      });
      document.body.appendChild(f);`);
    assert.deepEqual(seen, { ipc: 'undefined', api: 'undefined', top: 'object', key: false });
  });
});

test('plugin commands go through the allow list; the shell scope admits no program', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    assert.deepEqual(await session.invoke('plugin:shell|execute', { program: 'ls', args: [] }),
      { error: 'program not allowed on the configured shell scope: ls', type: 'string' });
    assert.deepEqual(await session.invoke('plugin:shell|spawn', { program: 'sh' }),
      { error: 'program not allowed on the configured shell scope: sh', type: 'string' });
    // Only outside addresses are handed to the desktop, never local files.
    assert.deepEqual(await session.invoke('plugin:shell|open', { path: 'file:///etc/passwd' }),
      { error: 'address not allowed to be opened: file:///etc/passwd', type: 'string' });
    assert.deepEqual(await session.invoke('plugin:fs|read_file', { path: '/etc/passwd' }),
      { error: 'Command plugin:fs|read_file not allowed by ACL', type: 'string' });
    assert.deepEqual(await session.invoke('plugin:shell|kill', {}),
      { error: 'Command plugin:shell|kill not allowed by ACL', type: 'string' });
  });
});

test('the window does not navigate away from the app', async () => {
  const server = await startServer();
  try {
    await withApp(async ({ session }) => {
      await openPage(session, '/');
      await session.execute('location.href = arguments[0]', [server.url + '/away']);
      await new Promise((r) => setTimeout(r, 1000));
      assert.match(await session.url(), /^ostrilon:\/\/localhost\//);
      assert.equal(server.requests.length, 0);
    });
  } finally {
    await server.close();
  }
});

test('large answers and arguments arrive whole: texts, byte arrays and bare-string rejections', async () => {
  await withApp(async ({ session, workspace }) => {
    await openPage(session, '/');
    const got = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const invoke = window.__OSTRILON__.core.invoke;
      (async () => {
        // Well past the size where both directions leave the message itself,
        // with characters of one to four UTF-8 bytes, some astral; long
        // enough to be uploaded in two pieces, and padded so that the first
        // piece would end inside an astral character's surrogate pair.
        const text = 'xxxxxx' + 'aé€😀\\n"\\\\'.repeat(80000);
        const bytes = Array.from({ length: 300000 }, (_, i) => (i * 7) & 255);
        const wrote = await invoke('write_file', { path: 'big.txt', content: text });
        const read = await invoke('read_file', { path: 'big.txt' });
        await invoke('workspace_io', { operation: 'write', path: 'big.bin', bytes });
        const back = await invoke('workspace_io', { operation: 'read', path: 'big.bin' });
        const name = 'x'.repeat(70000);
        const refused = await invoke(name).then(() => 'resolved', (e) => e);
        return {
          wrote, textSame: read.content === text, error: read.error,
          bytesSame: Array.isArray(back) && back.length === bytes.length && back.every((b, i) => b === bytes[i]),
          refusedSame: refused === 'Command ' + name + ' not found',
          refusedType: typeof refused,
        };
      })().then(done, (e) => done({ failure: String(e) }));`);
    assert.deepEqual(got, {
      wrote: { error: null, success: true }, textSame: true, error: null,
      bytesSame: true, refusedSame: true, refusedType: 'string',
    });
    assert.equal(fs.statSync(path.join(workspace, 'big.bin')).size, 300000);
  });
});

test('the reserved channel path answers only parked ids, never the page shell', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const got = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const status = async (u) => (await fetch(u, { cache: 'no-store' })).status;
      Promise.all(['/__ipc/' + '0'.repeat(32), '/__ipc/', '/__ipc/a/b', '/__ipc/index.html'].map(status))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(got, [404, 404, 404, 404]);
  });
});

test('an argument upload with another key or none gets no answer at all', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const outcome = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const settled = { forged: false, missing: false };
      const mark = (k) => () => { settled[k] = true; };
      fetch('/__ipc/', { method: 'POST', headers: { 'X-Ostrilon-Key': '0'.repeat(64) }, body: '{}' }).then(mark('forged'), mark('forged'));
      fetch('/__ipc/', { method: 'POST', body: '{}' }).then(mark('missing'), mark('missing'));
      setTimeout(() => done(settled), 1000);`);
    assert.deepEqual(outcome, { forged: false, missing: false });
  });
});
