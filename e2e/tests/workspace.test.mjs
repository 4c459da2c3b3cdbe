// The workspace folder mounted into the page's file system in the real app: the virtual
// shell reads and changes the files on disk through the host, sees files made by hand after
// a refresh, and never reaches outside the folder through links.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, withApp } from '../lib/app.mjs';
import { FIRST_RUN_ACCEPTED, openExplorer, withChatApp } from '../lib/chat.mjs';

const WS = '/home/user/workspace';

function shell(session, line) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__OSTRILON_SHELL_DEBUG__.runShellCommand(arguments[0], {}).then(
       (r) => done({ stdout: r.stdout, stderr: r.stderr, exitCode: r.exitCode }),
       (e) => done({ thrown: String(e) }));`,
    [line],
  );
}

// Opens the page with its debug tools and waits until its mount run has finished.
// The chat page mounts the folder, and it shows once the first-run notice was accepted.
async function openMounted(session) {
  await openPage(session, '/?debug=true#/');
  if (!(await session.execute("return localStorage.getItem('ostrilon_disclaimer_accepted') === 'true'"))) {
    await session.execute("localStorage.setItem('ostrilon_disclaimer_accepted', 'true')");
    await openPage(session, '/?debug=true&accepted=1#/');
  }
  await session.waitFor(
    'const m = window.__OSTRILON_MOUNTS_DEBUG__; return !!m && m.status().sessionLoading === false',
    { timeout: 20000 });
  const ready = await session.waitFor(
    'return !!(window.__OSTRILON_SHELL_DEBUG__ && window.__OSTRILON_MOUNTS_DEBUG__)', { timeout: 15000 });
  assert.ok(ready, 'the debug tools did not appear');
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const m = window.__OSTRILON_MOUNTS_DEBUG__;
     m.settled().then(() => done(m.status()), (e) => done({ thrown: String(e) }));`);
}

function refresh(session, p = WS) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__OSTRILON_MOUNTS_DEBUG__.refresh(arguments[0]).then(done, (e) => done('thrown: ' + e));`,
    [p]);
}

test('the virtual shell lists, reads, searches and edits the workspace folder on disk', async () => {
  await withApp(async ({ session, workspace }) => {
    fs.mkdirSync(path.join(workspace, 'src/lib'), { recursive: true });
    fs.writeFileSync(path.join(workspace, 'src/a.js'), '// TODO one\nconst a = 1;\n');
    fs.writeFileSync(path.join(workspace, 'src/lib/b.js'), 'none here\n// TODO two\n');
    fs.writeFileSync(path.join(workspace, 'notes.txt'), 'by hand\n');

    const status = await openMounted(session);
    assert.equal(status.cloudStatus, '');
    assert.equal(status.cwd, WS);
    // The conversation transcripts are mounted first, then the folder.
    assert.deepEqual(status.mounts.map((m) => m.root), ['/chat_logs', WS]);
    assert.deepEqual(status.mounts[1].details, { fileManager: 'Files', path: fs.realpathSync(workspace) });

    const ls = await shell(session, 'ls');
    assert.deepEqual(ls.stdout.trim().split(/\s+/).sort(), ['DIARY.txt', 'README.md', 'notes.txt', 'src']);
    assert.deepEqual(await shell(session, 'cat notes.txt'), { stdout: 'by hand\n', stderr: '', exitCode: 0 });
    assert.deepEqual(await shell(session, `grep -rn TODO ${WS}`), {
      stdout: `${WS}/src/a.js:1:// TODO one\n${WS}/src/lib/b.js:2:// TODO two\n`, stderr: '', exitCode: 0 });

    assert.equal((await shell(session, "sed -i 's/TODO/DONE/' src/a.js")).exitCode, 0);
    assert.equal(fs.readFileSync(path.join(workspace, 'src/a.js'), 'utf8'), '// DONE one\nconst a = 1;\n');
    assert.equal((await shell(session, 'mkdir out && echo made > out/new.txt && rm notes.txt')).exitCode, 0);
    assert.equal(fs.readFileSync(path.join(workspace, 'out/new.txt'), 'utf8'), 'made\n');
    assert.equal(fs.existsSync(path.join(workspace, 'notes.txt')), false);

    // Made by hand after the mount: unseen until the mount is listed again.
    fs.writeFileSync(path.join(workspace, 'later.txt'), 'later\n');
    assert.equal((await shell(session, 'cat later.txt')).exitCode, 1);
    assert.equal(await refresh(session, `${WS}/src`), null);
    assert.deepEqual(await shell(session, 'cat later.txt'), { stdout: 'later\n', stderr: '', exitCode: 0 });

    // Changed on disk after the listing: read as it is now.
    fs.writeFileSync(path.join(workspace, 'later.txt'), 'changed on disk, and longer than before\n');
    assert.equal((await shell(session, 'cat later.txt')).stdout, 'changed on disk, and longer than before\n');

    // Removed on disk after the listing: that one path answers the host's text, the rest still reads.
    fs.rmSync(path.join(workspace, 'later.txt'));
    const gone = await shell(session, 'cat later.txt');
    assert.equal(gone.exitCode, 1);
    assert.match(gone.stderr, /No such file or directory \(os error 2\)/);
    assert.equal((await shell(session, 'cat out/new.txt')).stdout, 'made\n');

  });
});

test('a write from the shell lands on disk whole, never part of it', async () => {
  await withApp(async ({ session, workspace }) => {
    const file = path.join(workspace, 'big.txt');
    fs.writeFileSync(file, 'old\n');
    await openMounted(session);
    const line = 'x'.repeat(1023) + '\n';
    const half = line.repeat(1536);
    const whole = half + half;
    // A command line holds at most 2 MB, so the 3 MiB are put together from a half in /tmp.
    assert.equal((await shell(session, `cat > /tmp/half.txt <<'EOF'\n${half}EOF`)).exitCode, 0);
    const seen = new Set();
    const watcher = setInterval(() => {
      try { seen.add(fs.readFileSync(file, 'utf8').length); } catch (e) { seen.add(e.code); }
    }, 1);
    const written = await shell(session, 'cat /tmp/half.txt /tmp/half.txt > big.txt');
    clearInterval(watcher);
    seen.add(fs.readFileSync(file, 'utf8').length);
    assert.deepEqual(written, { stdout: '', stderr: '', exitCode: 0 });
    assert.equal(fs.readFileSync(file, 'utf8'), whole);
    assert.deepEqual([...seen].filter((n) => n !== 4 && n !== whole.length), [], 'a reader saw a partial file');
    assert.deepEqual(fs.readdirSync(workspace).filter((n) => n.startsWith('.ostrilon-save-')), []);
    const wc = await shell(session, 'wc -c big.txt');
    assert.equal(wc.stdout.trim(), `${whole.length} big.txt`);
  });
});

test('links and pipes in the folder are answered with their texts and nothing outside is touched', async () => {
  await withApp(async ({ session, workspace, home }) => {
    const outside = path.join(home, 'outside');
    fs.mkdirSync(outside);
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret\n');
    fs.symlinkSync(outside, path.join(workspace, 'outdir'));
    fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(workspace, 'secret.txt'));
    execFileSync('mkfifo', [path.join(workspace, 'pipe')]);
    fs.writeFileSync(path.join(workspace, 'plain.txt'), 'plain\n');

    const status = await openMounted(session);
    assert.equal(status.cloudStatus, '');
    const ls = await shell(session, 'ls');
    assert.deepEqual(ls.stdout.trim().split(/\s+/).sort(), ['DIARY.txt', 'README.md', 'plain.txt']);

    const answers = {};
    for (const line of ['cat secret.txt', 'cat pipe', 'cat outdir/secret.txt', 'echo x > secret.txt',
      'echo x > outdir/secret.txt', 'rm secret.txt', 'mkdir outdir', 'grep -rn secret .']) {
      const r = await shell(session, line);
      answers[line] = [r.exitCode, r.stderr.trim()];
    }
    assert.deepEqual(answers, {
      'cat secret.txt': [1, 'File does not exist or is a directory'],
      'cat pipe': [1, 'File does not exist or is a directory'],
      'cat outdir/secret.txt': [1, 'File does not exist or is a directory'],
      'echo x > secret.txt': [1, 'Symbolic links are not editable through the workspace'],
      'echo x > outdir/secret.txt': [1, 'Parent directory does not exist'],
      'rm secret.txt': [1, 'Entry does not exist'],
      'mkdir outdir': [1, 'Symbolic links are not editable through the workspace'],
      'grep -rn secret .': [1, ''],
    });
    assert.equal(fs.readFileSync(path.join(outside, 'secret.txt'), 'utf8'), 'secret\n');
    assert.deepEqual(fs.readdirSync(outside), ['secret.txt']);
    assert.ok(fs.lstatSync(path.join(workspace, 'secret.txt')).isSymbolicLink());
    assert.ok(fs.lstatSync(path.join(workspace, 'pipe')).isFIFO());
    assert.equal((await shell(session, 'cat plain.txt')).stdout, 'plain\n');
  });
});

test('a folder past the manifest limit is refused with its text', async () => {
  await withApp(async ({ session, workspace }) => {
    const many = path.join(workspace, 'many');
    fs.mkdirSync(many);
    for (let i = 0; i < 10001; i++) fs.writeFileSync(path.join(many, `f${i}`), '');
    let status = await openMounted(session);
    assert.deepEqual(status.mounts.map((m) => m.root), ['/chat_logs']);
    assert.equal(status.cloudStatus, 'Workspace connection unavailable: Directory exceeds 10,000 entries');
    assert.equal(status.cwd, '/home/user');

    // 9,997 files, their folder, two seed files and the root: one node too many for a manifest.
    for (let i = 0; i < 4; i++) fs.rmSync(path.join(many, `f${i}`));
    status = await openMounted(session);
    assert.equal(status.cloudStatus, 'Workspace connection unavailable: Invalid or oversized manifest');

    fs.rmSync(path.join(many, 'f4'));
    status = await openMounted(session);
    assert.equal(status.cloudStatus, '');
    assert.equal(status.mounts.find((m) => m.root === WS).nodes, 10000);
  });
});

test('odd names and an oversized file are answered with their texts while the rest stays readable', async () => {
  await withApp(async ({ session, workspace }) => {
    fs.writeFileSync(path.join(workspace, 'line\nfeed.txt'), 'hidden\n');
    // A name whose bytes are not UTF-8: the host shows it with a replacement character.
    fs.writeFileSync(Buffer.concat([Buffer.from(workspace + '/bad'), Buffer.from([0xff]), Buffer.from('.txt')]), 'latin\n');
    fs.writeFileSync(path.join(workspace, 'huge.bin.txt'), '');
    fs.truncateSync(path.join(workspace, 'huge.bin.txt'), 300 * 1024 * 1024);
    fs.writeFileSync(path.join(workspace, 'fine.txt'), 'fine\n');

    const status = await openMounted(session);
    assert.equal(status.cloudStatus, '');
    const ls = await shell(session, 'ls');
    assert.deepEqual(ls.stdout.trim().split(/\s+/).sort(), ['DIARY.txt', 'README.md', 'bad\uFFFD.txt', 'fine.txt', 'huge.bin.txt']);
    const bad = await shell(session, 'cat bad\uFFFD.txt');
    assert.deepEqual([bad.exitCode, bad.stderr.trim()], [1, 'No such file or directory (os error 2)']);
    const huge = await shell(session, 'cat huge.bin.txt');
    assert.deepEqual([huge.exitCode, huge.stderr.trim()], [1, 'File exceeds 4 MB']);
    assert.equal((await shell(session, 'cat fine.txt')).stdout, 'fine\n');
  });
});

test('a command of the native shell is followed by a fresh listing of the workspace', async () => {
  await withApp(async ({ session, workspace }) => {
    await openPage(session, '/?debug=true#/');
    await session.waitFor('return !!window.__OSTRILON_SHELL_DEBUG__', { timeout: 15000 });
    await session.execute("localStorage.setItem('ostrilon_settings', JSON.stringify({ shellMode: 'native' }))");
    await openMounted(session);
    const made = await shell(session, 'mkdir -p made && printf native > made/by-host.txt');
    assert.equal(made.exitCode, 0);
    assert.equal(fs.readFileSync(path.join(workspace, 'made/by-host.txt'), 'utf8'), 'native');
    const read = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__OSTRILON_SHELL_DEBUG__.readWorkspaceFile(arguments[0]).then(done);`,
      [`${WS}/made/by-host.txt`]);
    assert.deepEqual(read, { content: 'native', error: null });
  });
});

test('the explorer shows the mounted folder, and a file made by hand after its Refresh', async () => {
  await withChatApp(async ({ session, workspace }) => {
    fs.writeFileSync(path.join(workspace, 'before.txt'), 'made before the page\n');
    await openExplorer(session);
    const shows = (text) => session.waitFor('return document.body.innerText.includes(arguments[0])', { args: [text], timeout: 15000 });
    assert.ok(await shows('before.txt'), 'the explorer does not list the folder');
    assert.ok(await shows('Reveal in Files'));
    assert.ok(await shows(fs.realpathSync(workspace)));

    fs.writeFileSync(path.join(workspace, 'by-hand.txt'), 'made by hand\n');
    assert.equal(await session.execute("return document.body.innerText.includes('by-hand.txt')"), false);
    const refresh = await session.cmd('POST', '/element', { using: 'xpath', value: "//button[normalize-space()='Refresh']" });
    await session.cmd('POST', `/element/${Object.values(refresh)[0]}/click`, {});
    assert.ok(await shows('by-hand.txt'), 'the file made by hand did not appear after Refresh');
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200)));`);
    await saveScreenshot(session, 'workspace-explorer-refresh.png');
  }, { storage: FIRST_RUN_ACCEPTED });
});
