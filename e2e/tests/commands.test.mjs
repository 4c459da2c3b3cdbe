// The host's own commands called from the page of the real app: answers as
// the page's JSON text (so the host's key order shows), refusals as bare
// strings, and the effect checked on disk in the test's temporary HOME.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { removeDir, saveScreenshot, withApp } from '../lib/app.mjs';

// The app loads its own page at launch; the bridge being there is enough,
// and nothing is navigated so "right after launch" really is.
async function bridgeReady(session) {
  const ready = await session.waitFor('return !!(window.__OSTRILON__ && window.__OSTRILON__.core)');
  assert.ok(ready, 'the bridge did not appear in the page');
}

// One call from the page: {text} is JSON.stringify of the resolved value as
// the page holds it, {failure, type} a rejection ("error" would be read as a
// WebDriver protocol error by the client).
function call(session, command, args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__OSTRILON__.core.invoke(arguments[0], arguments[1]).then(
       (value) => done({ text: JSON.stringify(value) }),
       (error) => done({ failure: typeof error === 'string' ? error : String(error), type: typeof error }));`,
    [command, args],
  );
}

async function answer(session, command, args) {
  const r = await call(session, command, args);
  assert.ok('text' in r, `${command} ${JSON.stringify(args)} was refused: ${JSON.stringify(r)}`);
  return r.text;
}

async function refusal(session, command, args) {
  const r = await call(session, command, args);
  assert.ok('failure' in r, `${command} ${JSON.stringify(args)} answered ${JSON.stringify(r)}`);
  assert.equal(r.type, 'string', 'a refusal reaches the page as a bare string');
  return r.failure;
}

test('the server settings right after launch are the defaults, in their key order', async () => {
  await withApp(async ({ session }) => {
    await bridgeReady(session);
    assert.equal(await answer(session, 'get_server_config', {}),
      '{"server_url":"http://localhost","server_port":5550}');
    assert.equal(await answer(session, 'set_server_config', { url: 'http://127.0.0.1', port: 8080 }), 'null');
    assert.equal(await answer(session, 'get_server_config', {}),
      '{"server_url":"http://127.0.0.1","server_port":8080}');
  });
});

test('workspace_io from the page: list, mkdir, write, read and remove reach the workspace folder', async () => {
  await withApp(async ({ session, workspace }) => {
    await bridgeReady(session);
    const listed = JSON.parse(await answer(session, 'workspace_io', { operation: 'list' }));
    const seeds = listed.map((e) => e.name).sort();
    assert.deepEqual(seeds, ['DIARY.txt', 'README.md']);
    for (const e of listed) {
      assert.deepEqual(Object.keys(e), ['name', 'size', 'type']);
      assert.equal(e.type, 'file');
      assert.equal(e.size, fs.statSync(path.join(workspace, e.name)).size);
    }

    assert.equal(await answer(session, 'workspace_io', { operation: 'mkdir', path: 'notes' }), 'null');
    assert.ok(fs.statSync(path.join(workspace, 'notes')).isDirectory());

    // Every byte value survives the trip both ways.
    const bytes = Array.from({ length: 256 }, (_, i) => 255 - i);
    assert.equal(await answer(session, 'workspace_io', { operation: 'write', path: 'notes/all.bin', bytes }), 'null');
    assert.deepEqual(fs.readFileSync(path.join(workspace, 'notes/all.bin')), Buffer.from(bytes));
    assert.deepEqual(fs.readdirSync(path.join(workspace, 'notes')), ['all.bin'], 'no temporary sibling is left');
    assert.equal(await answer(session, 'workspace_io', { operation: 'read', path: 'notes//./all.bin' }),
      JSON.stringify(bytes));
    assert.equal(await answer(session, 'workspace_io', { operation: 'list', path: 'notes' }),
      '[{"name":"all.bin","size":256,"type":"file"}]');

    // A file changed on disk is read as it is now.
    fs.writeFileSync(path.join(workspace, 'notes/all.bin'), 'hi');
    assert.equal(await answer(session, 'workspace_io', { operation: 'read', path: 'notes/all.bin' }), '[104,105]');

    assert.equal(await refusal(session, 'workspace_io', { operation: 'remove', path: 'notes' }),
      'Directory not empty (os error 39)');
    assert.ok(fs.existsSync(path.join(workspace, 'notes/all.bin')));
    assert.equal(await answer(session, 'workspace_io', { operation: 'remove', path: 'notes', recursive: true }), 'null');
    assert.equal(fs.existsSync(path.join(workspace, 'notes')), false);
  });
});

test('a file of exactly 4 MiB crosses the bridge whole both ways; one byte more is refused', async () => {
  const SIZE = 4 * 1024 * 1024;
  // One pattern for both sides: the page builds and checks the bytes itself,
  // so only the commands' own traffic crosses the bridge.
  const BYTE_AT = 'return (i * 7 + (i >> 12)) & 0xff;';
  const byteAt = new Function('i', BYTE_AT);
  await withApp(async ({ session, workspace }) => {
    await bridgeReady(session);
    await session.setTimeouts({ script: 60000 });
    const written = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [size, body] = [arguments[0], arguments[1]];
       const byteAt = new Function('i', body);
       const bytes = new Array(size);
       for (let i = 0; i < size; i++) bytes[i] = byteAt(i);
       window.__OSTRILON__.core.invoke('workspace_io', { operation: 'write', path: 'big.bin', bytes }).then(
         (v) => done({ text: JSON.stringify(v) }), (e) => done({ failure: String(e) }));`,
      [SIZE, BYTE_AT]);
    assert.deepEqual(written, { text: 'null' });
    const disk = fs.readFileSync(path.join(workspace, 'big.bin'));
    assert.equal(disk.length, SIZE);
    const firstWrong = disk.findIndex((b, i) => b !== byteAt(i));
    assert.equal(firstWrong, -1, `the byte at ${firstWrong} differs on disk`);

    const read = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const byteAt = new Function('i', arguments[0]);
       window.__OSTRILON__.core.invoke('workspace_io', { operation: 'read', path: 'big.bin' }).then(
         (v) => done({ length: v.length, firstWrong: v.findIndex((b, i) => b !== byteAt(i)) }),
         (e) => done({ failure: String(e) }));`,
      [BYTE_AT]);
    assert.deepEqual(read, { length: SIZE, firstWrong: -1 });

    fs.appendFileSync(path.join(workspace, 'big.bin'), Buffer.from([0]));
    assert.equal(await refusal(session, 'workspace_io', { operation: 'read', path: 'big.bin' }), 'File exceeds 4 MB');
  });
});

test('workspace_io refuses paths that leave the workspace and malformed arguments, touching nothing', async () => {
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-outside-'));
  try {
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'keep');
    await withApp(async ({ session, workspace }) => {
      await bridgeReady(session);
      fs.symlinkSync(outside, path.join(workspace, 'docs'));
      const cases = [
        [{ operation: 'read', path: '../secret.txt' }, 'Path must be relative to the workspace'],
        [{ operation: 'read', path: '/etc/hosts' }, 'Path must be relative to the workspace'],
        [{ operation: 'write', path: 'a/../b', bytes: [1] }, 'Path must be relative to the workspace'],
        [{ operation: 'read', path: 'docs/secret.txt' }, 'Symbolic links are not editable through the workspace'],
        [{ operation: 'write', path: 'docs/new.txt', bytes: [1] }, 'Symbolic links are not editable through the workspace'],
        [{ operation: 'remove', path: 'docs', recursive: true }, 'Symbolic links are not editable through the workspace'],
        [{ operation: 'remove' }, 'Workspace root is protected'],
        [{ operation: 'Read', path: 'DIARY.txt' }, 'Unsupported workspace operation'],
        [{ operation: 'write', path: 'new.bin' }, 'Missing file contents'],
        [{ operation: 'write', path: 'new.bin', bytes: [256] },
          'invalid args `bytes` for command `workspace_io`: invalid value: integer `256`, expected u8'],
        [{ operation: 'write', path: 'new.bin', bytes: '3q2+7w==' },
          'invalid args `bytes` for command `workspace_io`: invalid type: string "3q2+7w==", expected a sequence'],
      ];
      for (const [args, text] of cases) {
        assert.equal(await refusal(session, 'workspace_io', args), text, JSON.stringify(args));
      }
      assert.deepEqual(fs.readdirSync(outside), ['secret.txt']);
      assert.equal(fs.readFileSync(path.join(outside, 'secret.txt'), 'utf8'), 'keep');
      assert.deepEqual(fs.readdirSync(workspace).sort(), ['DIARY.txt', 'README.md', 'docs']);
    });
  } finally {
    fs.rmSync(outside, { recursive: true, force: true });
  }
});

test('exec_command runs in the workspace and refuses a deny-listed line without running it', async () => {
  await withApp(async ({ session, workspace, log }) => {
    await bridgeReady(session);
    assert.equal(await answer(session, 'exec_command', { cmd: 'echo hi' }),
      '{"exitCode":0,"stderr":"","stdout":"hi\\n"}');
    assert.equal(await answer(session, 'exec_command', { cmd: 'pwd; echo made > made.txt; echo oops >&2; exit 3' }),
      JSON.stringify({ exitCode: 3, stderr: 'oops\n', stdout: `${fs.realpathSync(workspace)}\n` }));
    assert.equal(fs.readFileSync(path.join(workspace, 'made.txt'), 'utf8'), 'made\n');

    assert.equal(await answer(session, 'exec_command', { cmd: 'SUDO touch blocked.txt' }),
      `{"exitCode":126,"stderr":"Command blocked for safety: contains 'sudo'","stdout":""}`);
    assert.equal(fs.existsSync(path.join(workspace, 'blocked.txt')), false);
    assert.match(log(), /\[Shell\] BLOCKED: SUDO touch blocked\.txt \(matched: sudo\)\n/);
  });
});

// Processes working in `dir`: the ones a command started and left.
function processesIn(dir) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/cwd`) === dir) found.push(name);
    } catch {
      // gone meanwhile, or not ours to look at
    }
  }
  return found;
}

test('a timed-out command ends what left its group, and a dead host\'s save file is swept at start', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-home-'));
  const workspace = path.join(home, 'ostrilon-workspace');
  fs.mkdirSync(workspace);
  const leftover = path.join(workspace, '.ostrilon-save-0f8e2c9a-4b1d-4e6f-9a2b-3c4d5e6f7a8b');
  fs.writeFileSync(leftover, 'partial');
  const old = new Date(Date.now() - 60_000);
  fs.utimesSync(leftover, old, old);
  try {
    await withApp(async ({ session }) => {
      await bridgeReady(session);
      const real = fs.realpathSync(workspace);
      const listed = JSON.parse(await answer(session, 'workspace_io', { operation: 'list' }));
      assert.ok(!listed.some((e) => e.name.startsWith('.ostrilon-save-')), JSON.stringify(listed));
      assert.equal(fs.existsSync(leftover), false);

      const cmd = 'setsid sleep 100 & timeout 1000 sleep 100 & (setsid sh -c "sleep 100" &); wait';
      assert.equal(await answer(session, 'exec_command', { cmd, timeout: 1 }),
        '{"exitCode":124,"stderr":"Command timed out after 1s","stdout":""}');
      let left = processesIn(real);
      for (let i = 0; i < 60 && left.length > 0; i += 1) {
        await new Promise((r) => setTimeout(r, 100));
        left = processesIn(real);
      }
      assert.deepEqual(left, [], 'processes outlived the timeout');
      // The page still answers, and so does a reveal (a failure to start is
      // all it may answer here, where no file manager runs).
      const revealed = await call(session, 'reveal_workspace', {});
      assert.ok('text' in revealed || revealed.type === 'string', JSON.stringify(revealed));
      await saveScreenshot(session, 'commands-after-timeout.png');
    }, { home });
  } finally {
    removeDir(home);
  }
});

test('read_file, write_file and append_file work on paths relative to the workspace', async () => {
  await withApp(async ({ session, workspace }) => {
    await bridgeReady(session);
    const diary = fs.readFileSync(path.join(workspace, 'DIARY.txt'), 'utf8');
    assert.equal(await answer(session, 'read_file', { path: 'DIARY.txt' }),
      JSON.stringify({ content: diary, error: null }));

    // Missing folders on the way are created.
    const ok = '{"error":null,"success":true}';
    assert.equal(await answer(session, 'write_file', { path: 'diary_archive/day.txt', content: 'a' }), ok);
    assert.equal(await answer(session, 'append_file', { path: 'diary_archive/day.txt', content: 'b\u00e9' }), ok);
    assert.equal(fs.readFileSync(path.join(workspace, 'diary_archive/day.txt'), 'utf8'), 'ab\u00e9');
    assert.equal(await answer(session, 'read_file', { path: 'diary_archive/day.txt' }),
      '{"content":"ab\u00e9","error":null}');
    // An absolute path into the workspace names the same file.
    assert.equal(await answer(session, 'read_file', { path: path.join(workspace, 'diary_archive/day.txt') }),
      '{"content":"ab\u00e9","error":null}');

    for (const p of ['../escape.txt', '/etc/hostname', '~']) {
      assert.equal(await refusal(session, 'write_file', { path: p, content: 'x' }), 'Path is outside the workspace', p);
    }
    assert.equal(fs.existsSync(path.join(path.dirname(workspace), 'escape.txt')), false);
    assert.equal(await refusal(session, 'read_file', { path: 'missing.txt' }),
      'Failed to read file: No such file or directory (os error 2)');
    assert.equal(await refusal(session, 'write_file', { path: 'x.txt' }),
      'invalid args `content` for command `write_file`: command write_file missing required key content');
  });
});
