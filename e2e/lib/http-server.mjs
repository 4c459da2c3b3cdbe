// A loopback HTTP server for tests that need an outside service: answers
// from a routing function and records every request it received.
import http from 'node:http';

// handler(req, body) -> { status, headers, body } (body: string or Buffer),
// or undefined for 404. `host` is a loopback address to listen on.
export async function startServer(handler = () => ({ status: 200, body: 'ok' }), { host = '127.0.0.1' } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      try {
        const answer = (await handler(req, body)) ?? { status: 404, body: 'not found' };
        res.writeHead(answer.status ?? 200, answer.headers ?? { 'content-type': 'text/plain' });
        res.end(answer.body ?? '');
      } catch (e) {
        res.writeHead(500);
        res.end(String(e));
      }
    });
  });
  await new Promise((r) => server.listen(0, host, r));
  const { port } = server.address();
  return {
    port,
    url: `http://${host}:${port}`,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}
