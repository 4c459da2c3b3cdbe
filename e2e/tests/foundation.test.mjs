// The page's foundation in the real app: the page starts at its home gate,
// service requests travel through the host's fetch bridge with the service's
// headers, and refusals of the host reach the page as their own text.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { APP_ORIGIN, openPage, saveScreenshot, withApp } from '../lib/app.mjs';

// A loopback stand-in for the chat service. /api/slow sends one piece of its
// body and then holds the connection open, so the page can abort mid-body.
async function startService() {
  const requests = [];
  const slowClosed = { seen: false };
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    req.resume();
    req.on('end', () => {
      if (req.url === '/api/empty' || req.url === '/api/unchanged') {
        res.writeHead(req.url === '/api/empty' ? 204 : 304);
        res.end();
      } else if (req.url === '/api/slow') {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.write('first piece\n');
        res.on('close', () => { slowClosed.seen = true; });
      } else {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ ok: true, path: req.url }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    slowClosed,
    last: (path) => requests.filter((r) => r.url === path).at(-1),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }),
  };
}

// Runs `body` in the page as an async function with the page's debug tools
// as `tools`; answers {value} or {failure, type, name} (not "error": the
// WebDriver client reads a value with that key as a protocol error).
function inPage(session, body, args = []) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const tools = window.__OSTRILON_DEBUG__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ value }),
       (error) => done({ failure: typeof error === 'string' ? error : String(error && error.message || error),
                         type: typeof error, name: error && error.name }));`,
    args,
  );
}

async function openWithTools(session, route) {
  await openPage(session, `/?debug=true#${route}`);
  const ready = await session.waitFor('return !!window.__OSTRILON_DEBUG__');
  assert.ok(ready, 'the page did not start');
}

test('the page starts at its home gate', async () => {
  await withApp(async ({ session }) => {
    await session.navigate(`${APP_ORIGIN}/`);
    const gate = await session.waitFor(
      "const el = document.querySelector('.disclaimer-modal-box h2'); return el && el.textContent");
    await saveScreenshot(session, 'foundation-home.png');
    assert.equal(gate, 'Before You Chat');
    const page = await session.execute(`return {
      hash: location.hash,
      title: document.title,
      theme: document.documentElement.dataset.theme,
      bg: document.documentElement.style.getPropertyValue('--bg-color'),
      settingsButton: !!document.querySelector('button[title="Settings"]'),
      desktop: !!(window.__OSTRILON__ && window.__OSTRILON__.core),
    }`);
    assert.deepEqual(page, {
      hash: '#/',
      title: 'Ostrilon - Quick AI Chat',
      theme: 'default',
      bg: '#0f1016',
      settingsButton: true,
      desktop: true,
    });
  });
});

test('the settings button opens a dialog that takes focus and closes on Escape', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    assert.ok(await session.waitFor("return !!document.querySelector('button[title=\"Settings\"]')"));
    // As a keyboard user opens it: focus on the button, then press it (WebKit does not
    // focus a button that a pointer clicks).
    await session.execute(`const button = document.querySelector('button[title="Settings"]');
      button.focus();
      button.click();`);
    // The first-run notice is a dialog of its own; the settings are the shared dialog piece.
    const opened = await session.waitFor(`const dialog = document.querySelector('.ui-dialog[role="dialog"]');
      return dialog && {
        name: document.getElementById(dialog.getAttribute('aria-labelledby')).textContent,
        focused: document.activeElement.getAttribute('name'),
        icons: getComputedStyle(dialog.querySelector('.ui-dialog-close i')).fontFamily,
      }`);
    await saveScreenshot(session, 'foundation-settings-dialog.png');
    assert.equal(opened.name, 'Application Settings');
    // The form's first control, not the way out.
    assert.equal(opened.focused, 'backendType');
    assert.match(opened.icons, /Font Awesome/);
    await session.execute(`document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    const closed = await session.waitFor(`return !document.querySelector('.ui-dialog[role="dialog"]')
      && document.activeElement.title === 'Settings'`);
    assert.ok(closed, 'Escape did not close the dialog and give focus back');
  });
});

test('service requests go through the fetch bridge with the service headers', async () => {
  const service = await startService();
  try {
    await withApp(async ({ session }) => {
      await openWithTools(session, '/');
      // A custom base with a trailing slash, a token issued by that base, and
      // a shared room's page route carrying its access token.
      await session.execute(
        `localStorage.setItem('ostrilon_settings', JSON.stringify({ apiEnvironment: 'custom', customApiUrl: arguments[0] + '/' }));
         localStorage.setItem('ostrilon_token', 'tok-e2e');
         localStorage.setItem('ostrilon_token_base', arguments[0]);
         localStorage.setItem('ostrilon_client_id', 'client_e2e');`,
        [service.url],
      );
      // A room's route carrying an access token (the share route itself now
      // joins and moves on, so the chat route stands in for it).
      await openWithTools(session, '/ROOM1?access_token=AT1');
      // The room and job headers are the chat layer's, which hands them to apiFetch.
      assert.ok(await session.waitFor('return !!window.__OSTRILON_CHAT_DEBUG__'), 'the chat debug tools did not load');

      const answer = await inPage(session, `
        const response = await window.__OSTRILON_CHAT_DEBUG__.serviceFetch('/api/chat-rooms/ROOM1/messages', { query: { limit: 50 } });
        return { status: response.status, body: await response.json(), base: tools.getApiBase() };`);
      assert.deepEqual(answer.value, {
        status: 200,
        body: { ok: true, path: '/api/chat-rooms/ROOM1/messages?limit=50' },
        base: service.url,
      });
      const sent = service.last('/api/chat-rooms/ROOM1/messages?limit=50').headers;
      assert.equal(sent.authorization, 'Bearer tok-e2e');
      assert.equal(sent['x-client-id'], 'client_e2e');
      assert.equal(sent['x-access-token'], 'AT1');
      assert.equal(sent.origin, APP_ORIGIN);

      // Without the service headers, and to a route that is no room or job.
      await inPage(session, `await tools.apiFetch('/api/jobs/J1', { ostrilonAuth: false });`);
      const bare = service.last('/api/jobs/J1').headers;
      assert.equal(bare.authorization, undefined);
      assert.equal(bare['x-client-id'], undefined);
      assert.equal(bare['x-access-token'], undefined);
      await inPage(session, `await tools.apiFetch('/api/auth/me');`);
      const me = service.last('/api/auth/me').headers;
      assert.equal(me.authorization, 'Bearer tok-e2e');
      assert.equal(me['x-client-id'], undefined);

      // A token issued by another base stays home.
      await session.execute(`localStorage.setItem('ostrilon_token_base', 'https://elsewhere.test');`);
      await inPage(session, `await tools.apiFetch('/api/jobs');`);
      assert.equal(service.last('/api/jobs').headers.authorization, undefined);

      for (const [path, status] of [['/api/empty', 204], ['/api/unchanged', 304]]) {
        const empty = await inPage(session, `
          const response = await tools.apiFetch(args[0]);
          return { status: response.status, bodyIsNull: response.body === null, text: await response.text() };`,
        [path]);
        assert.deepEqual(empty.value, { status, bodyIsNull: true, text: '' }, path);
      }
    });
  } finally {
    await service.close();
  }
});

test('aborting mid-body ends the read and the transfer', async () => {
  const service = await startService();
  try {
    await withApp(async ({ session }) => {
      await openWithTools(session, '/');
      await session.execute(
        `localStorage.setItem('ostrilon_settings', JSON.stringify({ apiEnvironment: 'custom', customApiUrl: arguments[0] }));`,
        [service.url],
      );
      const answer = await inPage(session, `
        const controller = new AbortController();
        const response = await tools.apiFetch('/api/slow', { signal: controller.signal });
        const reader = response.body.getReader();
        const first = new TextDecoder().decode((await reader.read()).value);
        controller.abort();
        try {
          await reader.read();
          return { first, after: 'read went on' };
        } catch (error) {
          return { first, after: error.name };
        }`);
      assert.deepEqual(answer.value, { first: 'first piece\n', after: 'AbortError' });
      const end = Date.now() + 5000;
      while (!service.slowClosed.seen && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.ok(service.slowClosed.seen, 'the host kept the aborted transfer open');
    });
  } finally {
    await service.close();
  }
});

test('refusals of the host reach the page as their own text', async () => {
  await withApp(async ({ session }) => {
    await openWithTools(session, '/');
    // 127.0.0.2 is loopback but not in the fetch scope: refused before sending.
    const refused = await inPage(session, `await tools.apiFetch('http://127.0.0.2:8080/x');`);
    assert.equal(refused.failure, 'url not allowed on the configured scope: http://127.0.0.2:8080/x');

    const unknown = await inPage(session, `return await tools.invokeNative('no_such_command');`);
    assert.deepEqual(
      { failure: unknown.failure, type: unknown.type },
      { failure: 'Command no_such_command not found', type: 'string' },
    );
  });
});
