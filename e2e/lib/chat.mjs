// Chat tests: the real app pointed at a fake chat service of its own (a free loopback port,
// so tests run side by side), with the chat client's debug tools open, and failed by any
// uncaught error or unhandled rejection of the page.
import assert from 'node:assert/strict';
import { startChatService } from '../fakes/chat-service.mjs';
import { openPage, pageErrors, reloadPage, saveScreenshot, withApp } from './app.mjs';
import { PageCrashError } from './webdriver.mjs';

export { pageErrors };

export async function assertNoPageErrors(session, context = 'the page') {
  const errors = await pageErrors(session);
  assert.deepEqual(errors, [], `${context} raised uncaught errors:\n${errors.map((e) => `${e.kind}: ${e.message}`).join('\n')}`);
}

/** The page's settings pointing the chat client at `service`, over whatever else is given. */
export function serviceSettings(service, extra = {}) {
  return { apiEnvironment: 'custom', customApiUrl: service.url, ...extra };
}

/**
 * Runs fn({ session, service, chat, ... }) with the app on `route` (debug tools on) and a
 * fake chat service seeded by `seed(service)` before the page loads. `storage` entries are
 * written into the page's local storage next to the settings. The page must end without
 * uncaught errors; a screenshot is saved as `screenshot` when one is named. `app` is handed to
 * withApp (its environment, home folder).
 */
export async function withChatApp(fn, { seed, settings = {}, storage = {}, service: serviceOptions = {}, route = '/', screenshot, app: appOptions = {} } = {}) {
  const service = await startChatService(serviceOptions);
  try {
    if (seed) await seed(service);
    return await withApp(async (app) => {
      const { session } = app;
      const address = `/?debug=true#${route}`;
      await openPage(session, address);
      await session.execute(
        `localStorage.clear();
         localStorage.setItem('ostrilon_settings', JSON.stringify(arguments[0]));
         for (const [key, value] of Object.entries(arguments[1])) localStorage.setItem(key, value);`,
        [serviceSettings(service, settings), storage]);
      await reloadPage(session);
      const ready = await session.waitFor('return !!window.__OSTRILON_CHAT_DEBUG__', { timeout: 15000 });
      assert.ok(ready, 'the page did not offer its chat debug tools');
      try {
        return await fn({ ...app, service });
      } finally {
        if (screenshot) await saveScreenshot(session, screenshot).catch(() => {});
        await assertNoPageErrors(session, 'the chat page');
      }
    }, appOptions);
  } finally {
    await service.close();
  }
}

/**
 * Runs `body` (the text of an async function of `chat`, the page's chat client, and `args`,
 * the given arguments) in the page and answers { value }, or { failure } with the thrown text.
 */
export async function inPage(session, body, args = []) {
  const answer = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const chat = window.__OSTRILON_CHAT_DEBUG__;
     const args = Array.from(arguments).slice(0, -1);
     (async (chat, ...args) => { ${body} })(chat, ...args).then(
       (value) => done({ value }),
       (error) => done({ failure: typeof error === 'string' ? error : String(error && error.message || error), name: error && error.name }));`,
    args);
  return answer;
}

/** Local storage of a page whose first-run notice was accepted earlier. */
export const FIRST_RUN_ACCEPTED = { ostrilon_disclaimer_accepted: 'true' };

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/**
 * Opens the file explorer the way a person does: the "File Explorer" entry of the tab strip in
 * the rooms sidebar, through the rooms drawer on a narrow window. Waits first until the page's
 * mounts have settled with the workspace folder mounted, so the explorer lists the folder.
 */
export async function openExplorer(session) {
  const mounted = await session.waitFor(
    `const m = window.__OSTRILON_MOUNTS_DEBUG__;
     return !!m && !!document.querySelector("nav[aria-label='Workspace tabs']") &&
       m.status().mounts.some((mount) => mount.root === '/home/user/workspace');`,
    { timeout: 15000 });
  assert.ok(mounted, 'the workspace folder was never mounted, or the tab strip is missing');
  // Files a test wrote into the folder after the page mounted it are listed only once the
  // mount is read again, as the explorer's Refresh does; the mount may be made either before
  // or after the test's writes, depending on how fast the page started.
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    const m = window.__OSTRILON_MOUNTS_DEBUG__;
    m.settled().then(() => m.refresh('/home/user/workspace')).then(() => done(true), (e) => done(String(e)));`);
  const sidebarShown = () => session.execute(
    "return getComputedStyle(document.querySelector('.sidebar')).visibility === 'visible'");
  if (!(await sidebarShown())) {
    await clickXpath(session, "//header[contains(@class,'chat-header')]//button[contains(@class,'menu-button')]");
    assert.ok(await session.waitFor(
      "const s = document.querySelector('.sidebar'); return getComputedStyle(s).visibility === 'visible' && s.getBoundingClientRect().left === 0"),
    'the rooms drawer did not open');
  }
  await clickXpath(session, "//nav[@aria-label='Workspace tabs']/button[1]");
  assert.ok(await session.waitFor("return !!document.querySelector(\"section[aria-label='File Explorer']\")", { timeout: 15000 }),
    'the explorer did not show');
}

async function clickXpath(session, xpath) {
  const end = Date.now() + 10000;
  for (;;) {
    try {
      const found = await session.cmd('POST', '/element', { using: 'xpath', value: xpath });
      await session.cmd('POST', `/element/${found[ELEMENT]}/click`, {});
      return;
    } catch (e) {
      if (e instanceof PageCrashError || Date.now() > end) throw new Error(`could not click ${xpath}: ${e.message ?? e.error}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}
