// Starts the real application under WebKitWebDriver for one test: a fresh
// temporary HOME (so a fresh workspace) and XDG folders, a driver of its own
// on a free port, and a session whose browser is our e2e binary.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PageCrashError, request, Session } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ARTIFACTS = path.resolve(here, '..', 'artifacts');
export const APP_ORIGIN = 'ostrilon://localhost';

/**
 * One line of progress from a long test, shown at once (the runner reports a test's own
 * output only when it ends): "# progress: …" in the run's output.
 */
export function progress(text) {
  process.stderr.write(`progress: ${text}\n`);
}

export function binary() {
  const b = process.env.OSTRILON_E2E_BINARY;
  if (!b) throw new Error('OSTRILON_E2E_BINARY is not set (run the tests through e2e/run.sh)');
  return b;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, child, log) {
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${log()}`);
    try {
      const status = await request(port, 'GET', '/status');
      if (status?.ready !== false) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not start: ${log()}`);
}

// Environment for the app: the temporary home and folders, and every proxy
// pointed at a closed loopback port, so a page that reaches for the internet
// fails at once instead of leaving the machine (loopback stays direct).
export function appEnvironment(home, extra = {}) {
  const dead = 'http://127.0.0.1:9';
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-run-')),
    http_proxy: dead, https_proxy: dead, HTTP_PROXY: dead, HTTPS_PROXY: dead, all_proxy: dead, ALL_PROXY: dead,
    no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost',
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8',
    ...extra,
  };
}

// The web processes may still write caches for a moment after a session
// ends; a temporary folder left behind is no failure.
export function removeDir(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch {}
}

// Drivers still running when the test process goes away (a failed or
// interrupted run) are stopped with it, and take their app along.
const liveDrivers = new Set();
process.on('exit', () => { for (const d of liveDrivers) d.kill('SIGKILL'); });
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => { for (const d of liveDrivers) d.kill('SIGKILL'); process.exit(130); });
}

// The processes below `pid` (the app and its web processes under a driver).
function descendants(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  const stack = [pid];
  while (stack.length) for (const k of kids.get(stack.pop()) ?? []) { out.push(k); stack.push(k); }
  return out;
}

// Ends a driver and the app it started: politely, then for sure. An app
// left behind would keep the driver's output pipes, and so this test
// process, alive.
async function stopDriver(driver) {
  const exited = () => driver.exitCode !== null || driver.signalCode !== null;
  const below = exited() ? [] : descendants(driver.pid);
  if (!exited()) {
    const gone = new Promise((r) => driver.once('exit', r));
    driver.kill('SIGTERM');
    const timer = setTimeout(() => driver.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(timer);
  }
  // Give the app a moment to end by itself (it writes its storage out on
  // the way), then end whatever is left.
  const alive = () => below.filter((pid) => { try { process.kill(pid, 0); return true; } catch { return false; } });
  for (let i = 0; i < 30 && alive().length; i++) await new Promise((r) => setTimeout(r, 100));
  for (const pid of alive()) {
    try { process.kill(pid, 'SIGKILL'); } catch {}
  }
  driver.stdout.destroy();
  driver.stderr.destroy();
}

/** The uncaught errors and unhandled rejections the e2e build's probe saw in the page. */
export async function pageErrors(session) {
  return (await session.execute('return Array.from(window.__e2ePageErrors || [])').catch(() => [])) ?? [];
}

// Runs `fn(app)` with a started app and always tears everything down.
// app = { session, home, workspace, driverPort }
// An uncaught error or unhandled rejection left in the page fails the test,
// unless `pageErrorsAllowed` (for a test about the probe itself).
export async function withApp(fn, { env = {}, home: givenHome, pageErrorsAllowed = false } = {}) {
  const home = givenHome ?? fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-home-'));
  const port = await freePort();
  const environment = appEnvironment(home, env);
  let output = '';
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: environment,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  liveDrivers.add(driver);
  driver.on('exit', () => liveDrivers.delete(driver));
  driver.stdout.on('data', (d) => { output += d; });
  driver.stderr.on('data', (d) => { output += d; });
  let session;
  try {
    await waitForDriver(port, driver, () => output);
    const created = await request(port, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          // Prompts stay open until a test answers them.
          unhandledPromptBehavior: 'ignore',
          'webkitgtk:browserOptions': { binary: binary(), args: [] },
        },
      },
    });
    session = new Session(port, created.sessionId);
    await session.setTimeouts({ script: 15000, pageLoad: 20000 });
    let result;
    try {
      result = await fn({ session, home, workspace: path.join(home, 'ostrilon-workspace'), driverPort: port, log: () => output });
    } catch (e) {
      // Whatever the test was waiting for, a crashed page is the news; the app's last words
      // say more.
      if (session.crashed && !(e instanceof PageCrashError)) e.message = `${session.crashed.message}\n(while: ${e.message})`;
      if (session.crashed && output.trim()) e.message += `\nthe app's last output:\n${output.split('\n').slice(-30).join('\n')}`;
      throw e;
    }
    if (!pageErrorsAllowed) {
      const errors = await pageErrors(session);
      if (errors.length > 0) {
        throw new Error(`the page raised uncaught errors:\n${errors.map((e) => `${e.kind}: ${e.message}`).join('\n')}`);
      }
    }
    return result;
  } finally {
    if (session) await session.close().catch(() => {});
    await stopDriver(driver);
    if (!givenHome) removeDir(home);
    removeDir(environment.XDG_RUNTIME_DIR);
  }
}

// Opens an address of the app and waits until its document has loaded. The
// old document is marked first: the app's own first load may still be
// finishing when a test navigates, and only the new document counts (or the
// same one, when only the fragment changed).
export async function openPage(session, route = '/') {
  const target = APP_ORIGIN + route;
  await session.execute('window.__e2eOldDocument = true').catch(() => {});
  await session.navigate(target);
  const ready = await session.waitFor(
    "return (!window.__e2eOldDocument || (location.hash !== '' && location.href === arguments[0])) && document.readyState === 'complete'",
    // As long as the driver's own page-load limit: a busy machine loads slowly, not never.
    { args: [target], timeout: 20000 });
  if (!ready) throw new Error(`the page ${route} did not load`);
}

// Loads the page again, as the app's own "Save & Reload" does, and waits for the new
// document: the old one is marked in the same script that reloads it, so no navigation to the
// same address is needed (which the driver may take for a jump within the page).
export async function reloadPage(session, { timeout = 30000 } = {}) {
  await session.execute('window.__e2eOldDocument = true; setTimeout(() => location.reload(), 0)');
  const ready = await session.waitFor("return !window.__e2eOldDocument && document.readyState === 'complete'", { timeout });
  if (!ready) {
    // What held it, for whoever reads the failure: the document's state, or a prompt.
    const seen = await session.execute('return [document.readyState, location.href, !!window.__e2eOldDocument]').catch((e) => String(e.message ?? e));
    const prompt = await session.alertText().catch(() => null);
    throw new Error(`the page did not load again (page: ${JSON.stringify(seen)}${prompt === null ? '' : `, an open prompt: ${prompt}`})`);
  }
}

export async function saveScreenshot(session, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  fs.writeFileSync(file, await session.screenshot());
  return file;
}

// The whole X screen, host dialogs included (a WebDriver screenshot shows
// only the page, and none can be taken while WebKit's own prompt is open).
export function saveScreenGrab(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// A temporary home whose desktop hands http, https, mailto and tel links to a script that
// records them, so a test sees what the app handed to the desktop without starting a browser.
export function homeWithRecordingHandler() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-home-'));
  const record = path.join(home, 'opened.txt');
  const script = path.join(home, 'record-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'e2e-opener.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=e2e opener', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;', '',
  ].join('\n'));
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'), [
    '[Default Applications]',
    ...['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}=e2e-opener.desktop`), '',
  ].join('\n'));
  // Only whole lines: the file exists a moment before the handler has written its line.
  const opened = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').slice(0, -1) : []);
  return { home, opened };
}
