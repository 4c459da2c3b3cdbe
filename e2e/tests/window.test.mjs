// The window itself: its title and sizes, what it shows for page routes, and
// a screenshot of the real window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { openPage, removeDir, saveScreenshot, withApp } from '../lib/app.mjs';
import { startServer } from '../lib/http-server.mjs';

function x11WindowNames() {
  try {
    return execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

test('the window is titled "Ostrilon AI", opens at 900 x 700 and keeps its minimum size', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    assert.match(x11WindowNames(), /"Ostrilon AI": \("[^"]*" "[^"]*"\)\s+900x700/);
    // The window class is the application id, which names the installed
    // desktop file: the desktop shows that file's name and icon for it.
    assert.match(x11WindowNames(), /"Ostrilon AI": \("ai\.ostrilon\.desktop" /);
    const rect = await session.windowRect();
    assert.equal(rect.width, 900);
    assert.equal(rect.height, 700);
    await saveScreenshot(session, 'window.png');

    await session.setWindowRect({ width: 300, height: 200 });
    const small = await session.windowRect();
    assert.ok(small.width >= 500 && small.height >= 400, `shrunk to ${small.width}x${small.height}`);
    await session.setWindowRect({ width: 1200, height: 900 });
    const big = await session.windowRect();
    assert.deepEqual([big.width, big.height], [1200, 900]);
  });
});

test('page routes and unknown paths are answered with the page shell', async () => {
  await withApp(async ({ session }) => {
    // The page is compared once its script has drawn the home screen and set the theme, so a
    // busy machine that draws one page later than the other does not count as a difference.
    const rendered = async () => {
      await session.waitFor("return !!document.querySelector('#root > *') && document.documentElement.hasAttribute('data-theme')");
      return session.execute('return document.documentElement.outerHTML');
    };
    await openPage(session, '/index.html');
    const shell = await rendered();
    for (const route of ['/share/abc', '/chat/FuzzyBubbles.ttf', '/', '/index.html/']) {
      await openPage(session, route);
      assert.equal(await rendered(), shell, route);
      assert.equal(await session.execute('return typeof window.__OSTRILON__.core.invoke'), 'function', route);
    }
    // A script of the page, fetched plainly, with a trailing slash and with
    // its dots percent-encoded: the same bytes and the script's type.
    const variants = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const src = new URL(document.querySelector('script[src]').getAttribute('src'), location.href).pathname;
      const get = async (p) => { const r = await fetch(p); return [r.headers.get('content-type'), await r.text()]; };
      Promise.all([get(src), get(src + '/'), get(src.replaceAll('.', '%2E'))]).then(done, (e) => done(String(e)));`);
    assert.ok(Array.isArray(variants), String(variants));
    const [plain, slash, encoded] = variants;
    assert.equal(plain[0], 'text/javascript');
    assert.ok(plain[1].length > 0 && !plain[1].startsWith('<!doctype'));
    assert.deepEqual(slash, plain);
    assert.deepEqual(encoded, plain);
  });
});

test('local storage survives a restart and lives in a private data folder', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-home-'));
  try {
    await withApp(async ({ session }) => {
      await openPage(session, '/');
      await session.execute("localStorage.setItem('e2e-kept', 'yes')");
      assert.equal(await session.execute('return window.isSecureContext && typeof crypto.subtle.digest'), 'function');
      // Closed as a user closes it, so the app ends by itself.
      await session.cmd('DELETE', '/window');
    }, { home });
    const data = path.join(home, '.local/share/ostrilon-ai');
    assert.equal(fs.statSync(data).mode & 0o777, 0o700);
    await withApp(async ({ session }) => {
      await openPage(session, '/');
      assert.equal(await session.execute("return localStorage.getItem('e2e-kept')"), 'yes');
    }, { home });
  } finally {
    removeDir(home);
  }
});

test('under test the web view reaches loopback hosts directly and nothing else', async () => {
  // 127.0.0.2 is this machine too, but not one of the hosts exempt from the
  // test build's dead proxy: a request that reaches it went around the proxy.
  const near = await startServer();
  const other = await startServer(undefined, { host: '127.0.0.2' });
  try {
    // No proxy from the environment, so only the build's own setting counts.
    const noProxy = { http_proxy: '', https_proxy: '', HTTP_PROXY: '', HTTPS_PROXY: '', all_proxy: '', ALL_PROXY: '' };
    await withApp(async ({ session }) => {
      await openPage(session, '/');
      const outcome = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const tryFetch = (u) => fetch(u, { mode: 'no-cors', cache: 'no-store' }).then(() => 'reached', () => 'failed');
        Promise.all([tryFetch(arguments[0] + '/near'), tryFetch(arguments[1] + '/other')]).then(done);`,
        [near.url, other.url]);
      assert.deepEqual(outcome, ['reached', 'failed']);
    }, { env: noProxy });
    assert.deepEqual(near.requests.map((r) => r.url), ['/near']);
    assert.equal(other.requests.length, 0);
  } finally {
    await near.close();
    await other.close();
  }
});

// What fontconfig itself says of a family: a font of that name, or a match
// other than the one a name nobody has gets.
function fontconfigHas(family) {
  const run = (args) => { try { return execFileSync(args[0], args.slice(1), { encoding: 'utf8' }).trim(); } catch { return ''; } };
  if (run(['fc-list', `:family=${family}`, 'family'])) return true;
  const file = (name) => run(['fc-match', '--format=%{file}', `${name.replace(/^-/, '\\-')}`]);
  return file(family) !== file('no-such-family-anywhere');
}

test('the page draws with its font lists less the families this machine lacks, in their order', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const fonts = await session.execute(`
      const style = (selector) => { const el = document.createElement(selector); document.body.append(el); const f = getComputedStyle(el).fontFamily; el.remove(); return f; };
      return { body: getComputedStyle(document.body).fontFamily, code: style('code') };`);
    const families = (list) => list.split(',').map((f) => f.trim().replace(/^"(.*)"$/, '$1'));
    const generic = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy']);
    const expected = (list) => families(list).filter((f) => generic.has(f) || fontconfigHas(f));
    assert.deepEqual(families(fonts.body), expected(
      '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Oxygen, Ubuntu, Cantarell, "Fira Sans", "Droid Sans", "Helvetica Neue", sans-serif'));
    assert.deepEqual(families(fonts.code), expected('source-code-pro, Menlo, Monaco, Consolas, "Courier New", monospace'));
  });
});
