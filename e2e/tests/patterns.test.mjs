// grep and sed in the real app: the page's engine runs the patterns, and a backtracking
// pattern is ended by the matching budget in its worker while the page keeps running.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';

// Runs one line through the page's entry point, with a heartbeat on the page's thread: the
// answer is the ShellResult plus how long it took and the longest gap between beats.
function shell(session, line) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const start = performance.now();
     let last = start, gap = 0;
     const beat = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
     window.__OSTRILON_SHELL_DEBUG__.runShellCommand(arguments[0], {}).then(
       (r) => { clearInterval(beat); done({ ...r, ms: performance.now() - start, gap }); },
       (e) => { clearInterval(beat); done({ thrown: String(e) }); });`,
    [line],
  );
}

test('grep and sed run in the page, and a runaway pattern ends at its budget', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/?debug=true#/');
    assert.ok(await session.waitFor('return !!window.__OSTRILON_SHELL_DEBUG__', { timeout: 15000 }), 'no shell');

    const basic = await shell(session,
      "printf 'k=1 v=22\\nnone\\nfoo7\\n' > /tmp/p.txt; grep -n '\\(foo\\|=\\)[0-9]\\+' /tmp/p.txt; " +
      "sed 's/\\([a-z]*\\)=\\([0-9]*\\)/\\2=\\1/g;2d' /tmp/p.txt; grep -c '[[:digit:]]' /tmp/p.txt");
    assert.deepEqual({ stdout: basic.stdout, stderr: basic.stderr, exitCode: basic.exitCode },
      { stdout: '1:k=1 v=22\n3:foo7\n1=k 22=v\nfoo7\n2\n', stderr: '', exitCode: 0 });

    // The page's engine gives up on one such line after about a second, so twenty lines
    // outlast the 5 s budget; on the page's own thread they would freeze it that long.
    const lines = Array.from({ length: 20 }, () => 'a'.repeat(60)).join('\\n');
    const evil = await shell(session, `printf '${lines}\\n' > /tmp/evil.txt; grep -E '(a|aa)*b' /tmp/evil.txt`);
    assert.equal(evil.stderr, 'grep: pattern matching exceeded 5 s; simplify the pattern\n');
    assert.equal(evil.exitCode, 1);
    assert.ok(evil.ms >= 4900 && evil.ms < 8000, `ended after ${evil.ms} ms`);
    assert.ok(evil.gap < 500, `the page stalled for ${evil.gap} ms`);
  });
});
