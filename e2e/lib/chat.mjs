// Chat tests: the real app pointed at a fake chat service of its own (a free loopback port,
// so tests run side by side), with the chat client's debug tools open, and failed by any
// uncaught error or unhandled rejection of the page.
import assert from 'node:assert/strict';
import { startChatService } from '../fakes/chat-service.mjs';
import { openPage, pageErrors, saveScreenshot, withApp } from './app.mjs';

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
 * uncaught errors; a screenshot is saved as `screenshot` when one is named.
 */
export async function withChatApp(fn, { seed, settings = {}, storage = {}, service: serviceOptions = {}, route = '/', screenshot } = {}) {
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
      await session.execute('location.reload()');
      await openPage(session, address);
      const ready = await session.waitFor('return !!window.__OSTRILON_CHAT_DEBUG__', { timeout: 15000 });
      assert.ok(ready, 'the page did not offer its chat debug tools');
      try {
        return await fn({ ...app, service });
      } finally {
        if (screenshot) await saveScreenshot(session, screenshot).catch(() => {});
        await assertNoPageErrors(session, 'the chat page');
      }
    });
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
