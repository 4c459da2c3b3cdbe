// The shell's network path in the real app: curl in the page's virtual shell
// goes through the host's fetch bridge to a loopback server, with its redirect,
// size, time and text rules running in the web view's own engine; in native
// shell mode the same line runs in the host's sh.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';
import { startServer } from '../lib/http-server.mjs';

const MIB = 1024 * 1024;

// The loopback site: one path per behaviour under test.
function site(other) {
  return async (req) => {
    const path = new URL(req.url, 'http://x').pathname;
    switch (path) {
      case '/x': return { status: 200, body: 'hello from loopback\n' };
      case '/utf8': return { status: 200, headers: { 'content-type': 'text/plain; charset=utf-8' }, body: 'é日本😀\n' };
      case '/missing': return { status: 404, body: 'nothing here\n' };
      case '/hop1': return { status: 302, headers: { location: '/hop2' } };
      case '/hop2': return { status: 301, headers: { location: `${other()}/end` } };
      case '/end': return { status: 200, body: 'arrived\n' };
      case '/exact': return { status: 200, body: Buffer.alloc(MIB, 0x61) };
      case '/over': return { status: 200, body: Buffer.alloc(MIB + 1, 0x61) };
      case '/binary': return { status: 200, headers: { 'content-type': 'image/png' }, body: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0xfe]) };
      case '/slow': await new Promise((r) => setTimeout(r, 3000)); return { status: 200, body: 'late' };
      default: return undefined;
    }
  };
}

async function openShell(session) {
  await openPage(session, '/?debug=true#/');
  const ready = await session.waitFor('return !!window.__OSTRILON_SHELL_DEBUG__', { timeout: 15000 });
  assert.ok(ready, 'the page did not offer its shell');
}

// Runs one line through the page's entry point; the answer is the ShellResult.
function shell(session, line, options) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__OSTRILON_SHELL_DEBUG__.runShellCommand(arguments[0], arguments[1]).then(done, (e) => done({ thrown: String(e) }));`,
    [line, options ?? {}],
  );
}

test('curl in the virtual shell goes through the fetch bridge', async () => {
  let otherUrl = '';
  const main = await startServer(site(() => otherUrl));
  // The same kind of server under another origin, for the cross-origin hop.
  const other = await startServer(site(() => otherUrl));
  otherUrl = other.url.replace('127.0.0.1', 'localhost');
  try {
    await withApp(async ({ session }) => {
      await openShell(session);
      const u = main.url;

      assert.deepEqual(await shell(session, `curl -s ${u}/x`), { stdout: 'hello from loopback\n', stderr: '', exitCode: 0 });
      assert.equal(main.requests.at(-1).method, 'GET');
      assert.deepEqual(await shell(session, `curl ${u}/utf8 | wc -m`), { stdout: '5\n', stderr: '', exitCode: 0 });

      assert.deepEqual(await shell(session, `curl ${u}/missing`), { stdout: 'nothing here\n', stderr: '', exitCode: 0 });
      assert.deepEqual(await shell(session, `curl -fsS ${u}/missing`), { stdout: '', stderr: 'curl: HTTP 404 Not Found\n', exitCode: 22 });

      const head = await shell(session, `curl -I ${u}/x`);
      assert.equal(head.exitCode, 0);
      assert.match(head.stdout, /^HTTP 200 OK\n(?:[a-z0-9-]+: .*\n)*content-type: text\/plain\n(?:[a-z0-9-]+: .*\n)*\n$/);
      assert.equal(main.requests.at(-1).method, 'HEAD');

      // Without -L the redirect is the answer; with it the chain is followed,
      // and the header given with -H stays behind at the origin change.
      const redirect = await shell(session, `curl -I ${u}/hop1`);
      assert.equal(redirect.exitCode, 0);
      assert.match(redirect.stdout, /^HTTP 302 Found\n(?:.*\n)*location: \/hop2\n(?:.*\n)*\n$/);
      assert.deepEqual(await shell(session, `curl -sL -H 'X-Secret: s1' ${u}/hop1`), { stdout: 'arrived\n', stderr: '', exitCode: 0 });
      const hop2 = main.requests.filter((r) => r.url === '/hop2').at(-1);
      assert.equal(hop2.headers['x-secret'], 's1');
      const end = other.requests.filter((r) => r.url === '/end').at(-1);
      assert.ok(end, 'the cross-origin hop was not made');
      assert.equal(end.headers['x-secret'], undefined);

      // The size limit counts bytes as the body streams in.
      const exact = await shell(session, `curl -s ${u}/exact | wc -c`);
      assert.deepEqual(exact, { stdout: `${MIB}\n`, stderr: '', exitCode: 0 });
      assert.deepEqual(await shell(session, `curl -s ${u}/over`), { stdout: '', stderr: 'response exceeds 1 MiB text limit\n', exitCode: 1 });

      // Text that is not UTF-8 may be shown, never saved.
      assert.equal((await shell(session, `curl -s ${u}/binary`)).exitCode, 0);
      assert.deepEqual(await shell(session, `curl -s -o /tmp/pic.png ${u}/binary`), {
        stdout: '', stderr: 'curl: response is not UTF-8 text; not saved\n', exitCode: 1,
      });
      const saved = await shell(session, 'cat /tmp/pic.png');
      assert.equal(saved.exitCode, 1);
      assert.match(saved.stderr, /No such file/);
      assert.deepEqual(await shell(session, `curl -s -o /tmp/x.txt ${u}/x && cat /tmp/x.txt`), {
        stdout: 'hello from loopback\n', stderr: '', exitCode: 0,
      });

      // Time: curl's own limit, and the caller's budget for the whole line.
      assert.deepEqual(await shell(session, `curl --max-time 0.5 ${u}/slow`), { stdout: '', stderr: 'request timed out\n', exitCode: 1 });
      assert.deepEqual(await shell(session, `curl ${u}/slow`, { timeout: 0.5 }), {
        stdout: '', stderr: 'shell: time limit of 0.5 s reached\n', exitCode: 124,
      });

      // Malformed words are refused in the page before anything is sent.
      const malformed = await shell(session, 'curl example.com/x');
      // The engine's own parser message, which in this engine names the word.
      assert.deepEqual(malformed, { stdout: '', stderr: '"example.com/x" cannot be parsed as a URL.\n', exitCode: 1 });
      assert.deepEqual(await shell(session, `curl --max-time 61 ${u}/x`), {
        stdout: '', stderr: 'curl: --max-time must be greater than 0 and at most 60 seconds\n', exitCode: 1,
      });

      // The bridge's own refusal comes through as it is.
      const refused = await shell(session, 'curl -s http://10.255.255.1:81/');
      assert.equal(refused.exitCode, 1);
      assert.match(refused.stderr, /url not allowed on the configured scope/);
    });
  } finally {
    await main.close();
    await other.close();
  }
});

test('in native shell mode the same line runs in the host shell', async () => {
  const server = await startServer(site(() => ''));
  try {
    await withApp(async ({ session }) => {
      await openShell(session);
      await session.execute(`localStorage.setItem('ostrilon_settings', JSON.stringify({ shellMode: 'native' }));`);
      await openShell(session);

      const line = `curl -s ${server.url}/x`;
      assert.deepEqual(await shell(session, line), { stdout: 'hello from loopback\n', stderr: '', exitCode: 0 });
      // The host's curl, not the page's: it announces itself.
      assert.match(server.requests.at(-1).headers['user-agent'] ?? '', /^curl\//);
      // Shell grammar the page refuses is the host shell's to run.
      assert.deepEqual(await shell(session, 'echo $((40 + 2))'), { stdout: '42\n', stderr: '', exitCode: 0 });
      // Code tools stay in the page whatever the mode.
      const check = await shell(session, 'check');
      assert.equal(check.stdout + check.stderr, 'check: supply filenames so the parser can identify HTML/JS/JSON/CSS\n');
    });
  } finally {
    await server.close();
  }
});
