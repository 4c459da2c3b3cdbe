// The fetch bridge as the page uses it: loopback services are reached, and a
// host outside the URL scope is refused before anything is sent.
import assert from 'node:assert/strict';
import test from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';
import { startServer } from '../lib/http-server.mjs';

const pageFetch = `
  const done = arguments[arguments.length - 1];
  window.__OSTRILON__.http.fetch(arguments[0], arguments[1]).then(
    async (res) => done({ status: res.status, body: await res.text(), type: res.headers.get('content-type') }),
    (error) => done({ error: typeof error === 'string' ? error : String(error), type: typeof error }));`;

test('a fetch to a loopback server is answered through the bridge', async () => {
  const server = await startServer((req, body) => ({
    status: 201,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ method: req.method, path: req.url, got: body.toString('utf8') }),
  }));
  try {
    await withApp(async ({ session }) => {
      await openPage(session, '/');
      const got = await session.executeAsync(pageFetch, [`${server.url}/echo?x=1`, { method: 'POST', body: 'héllo' }]);
      assert.equal(got.status, 201, JSON.stringify(got));
      assert.equal(got.type, 'application/json');
      assert.deepEqual(JSON.parse(got.body), { method: 'POST', path: '/echo?x=1', got: 'héllo' });
      assert.equal(server.requests.length, 1);
    });
  } finally {
    await server.close();
  }
});

test('a host on a port that is not its default is refused with the scope text', async () => {
  await withApp(async ({ session }) => {
    await openPage(session, '/');
    const url = 'https://example.invalid:8443/';
    assert.deepEqual(await session.executeAsync(pageFetch, [url, {}]),
      { error: `url not allowed on the configured scope: ${url}`, type: 'string' });
  });
});
