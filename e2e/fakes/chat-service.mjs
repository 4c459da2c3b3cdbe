// The fake chat service (chat-routes.mjs) served over loopback HTTP, for the real app in
// the end-to-end tests and the benchmarks, and for a person trying the chat on one machine.
//
//   import { startChatService } from '../fakes/chat-service.mjs';
//   const service = await startChatService();          // a free loopback port
//   service.addUser({ username: 'ann', password: 'secret' }) // -> { user, token }
//   service.inject('GET /api/chat-rooms/:room/messages', { status: 500, body: '<html>…' });
//   service.requests                                    // [{ method, path, query, headers, body, raw }]
//   await service.close();
//
// From the command line it serves the app's "localhost" service environment:
//   node e2e/fakes/chat-service.mjs [--port 7890] [--host 127.0.0.1] [--step-ms 1000]
//        [--data FILE] [--demo-password TEXT] [--log]
// With --data the accounts, rooms and messages are kept in FILE, so the next start goes on
// where this one stopped (a signed-in app stays signed in).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createChatService } from './chat-routes.mjs';

export {
  APP_ORIGIN,
  BOT_NICKNAME,
  createChatService,
  DEFAULT_STEPS,
  defaultReply,
  EXEC_REPLY,
  FOLLOW_UP_REPLY,
  typedText,
} from './chat-routes.mjs';

/** The demo account that the command line makes when its data holds none. */
export const DEMO_USER = 'demo';
export const DEMO_PASSWORD = 'demo-chat';

/**
 * options: those of createChatService, and
 *   port, host       where to listen (default a free port on 127.0.0.1)
 *   data             a file that keeps the state across starts (read at start, written after
 *                    every request)
 *   log              print each request to stderr
 */
export async function startChatService(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const service = createChatService({
    ...options,
    log: options.log ? (line) => process.stderr.write(`${line}\n`) : undefined,
  });
  if (options.data && fs.existsSync(options.data)) service.restore(JSON.parse(fs.readFileSync(options.data, 'utf8')));
  let save = () => {};
  if (options.data) {
    fs.mkdirSync(path.dirname(options.data), { recursive: true });
    save = () => {
      const temp = `${options.data}.tmp`;
      fs.writeFileSync(temp, JSON.stringify(service.snapshot()), { mode: 0o600 });
      fs.renameSync(temp, options.data);
    };
    service.onChange = save;
    save();
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      try {
        const url = new URL(req.url ?? '/', 'http://fake.invalid');
        const out = await service.handle({
          method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, raw: Buffer.concat(chunks),
        });
        if (out.drop) { req.socket.destroy(); return; }
        const payload = Buffer.from(typeof out.body === 'string' ? Buffer.from(out.body, 'utf8') : out.body);
        res.writeHead(out.status, { ...out.headers, 'content-length': payload.length });
        if (out.truncate) {
          // The promised length never arrives: the client sees a body that stops halfway.
          res.write(payload.subarray(0, Math.floor(payload.length / 2)));
          setTimeout(() => req.socket.destroy(), 20);
          return;
        }
        res.end(payload);
      } catch (e) {
        try { res.writeHead(500); res.end(String(e)); } catch {}
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, resolve);
  });
  const { port } = server.address();

  // The service object with its address; everything else is the route table's.
  return Object.assign(service, {
    port,
    url: `http://${host}:${port}`,
    /** Writes the state to the data file now (it is written after every request anyway). */
    save,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = process.argv.slice(2);
  const value = (name, fallback) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : fallback; };
  const port = Number(value('--port', '7890'));
  let service;
  try {
    service = await startChatService({
      port,
      host: value('--host', '127.0.0.1'),
      // Slow enough that a person sees each step, the progress bar among them.
      stepMs: Number(value('--step-ms', '1000')),
      data: value('--data', undefined),
      log: args.includes('--log'),
    });
  } catch (e) {
    const why = e?.code === 'EADDRINUSE' ? `port ${port} is already in use by another program` : String(e?.message ?? e);
    process.stderr.write(`chat service: cannot listen: ${why}\n`);
    process.exit(1);
  }
  const password = value('--demo-password', DEMO_PASSWORD);
  if (![...service.state.users.values()].some((u) => u.username === DEMO_USER)) {
    service.addUser({ username: DEMO_USER, password, email: `${DEMO_USER}@example.test` });
    service.save();
  }
  process.stdout.write(`chat service on ${service.url} (sign in as ${DEMO_USER} / ${password})\n`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
