// A small loopback stand-in for the chat service, for the room-poll benchmark:
// rooms with members and messages, jobs that answer at once, CORS for the
// web view's own requests, a log of every request. Unlike the shared fake of
// the e2e tests it can answer a room's first page with every message, so the
// page opens a room of 2,000 messages at once.
import http from 'node:http';

const APP_ORIGIN = 'ostrilon://localhost';

let stamp = 0;
export function serviceTime() {
  stamp = Math.max(stamp + 1, Date.now());
  return new Date(stamp).toISOString();
}

function routeOf(method, path) {
  if (path === '/auth/me') return 'me';
  if (path === '/auth/logout') return 'logout';
  if (path === '/api/claim-rooms') return 'claim';
  if (path === '/api/my-rooms') return 'myRooms';
  if (path === '/api/tokens/balance') return 'balance';
  if (path === '/api/models') return 'models';
  if (path === '/api/jobs' && method === 'POST') return 'submit';
  if (path === '/api/chat-rooms' && method === 'POST') return 'create';
  const m = /^\/api\/chat-rooms\/([^/]+)(?:\/(join|nickname|visibility|messages|members))?$/.exec(path);
  if (!m) return 'unknown';
  return m[2] ?? 'room';
}

// `wholeHistory`: a first page asked for with a limit answers every message
// (a benchmark opens a room of 2,000 messages at once).
export async function startSessionService({ wholeHistory = false } = {}) {
  const log = [];
  const rooms = new Map();
  const users = new Map();
  const revoked = new Set();
  const injected = new Map();
  let nextRoom = 1;
  let nextJob = 1;

  const cors = (req) => req.headers.origin === APP_ORIGIN
    ? {
        'access-control-allow-origin': APP_ORIGIN,
        'access-control-allow-credentials': 'true',
        'access-control-allow-headers': 'authorization, content-type, x-client-id',
        'access-control-allow-methods': 'GET, POST, PUT, DELETE',
      }
    : {};

  function bearer(req) {
    const auth = req.headers.authorization ?? '';
    return auth.startsWith('Bearer ') ? auth.slice(7) : null;
  }

  function answer(route, req, url, body) {
    const roomId = decodeURIComponent(url.pathname.split('/')[3] ?? '');
    const room = rooms.get(roomId);
    const client = req.headers['x-client-id'] ?? url.searchParams.get('client_id') ?? '';
    switch (route) {
      case 'me': {
        const token = bearer(req);
        const user = token && !revoked.has(token) ? users.get(token) : null;
        return user ? [200, user] : [401, { error: 'Not signed in' }];
      }
      case 'logout': {
        const token = bearer(req);
        if (token) revoked.add(token);
        return [200, { ok: true }];
      }
      case 'claim': return [200, { claimed: 0 }];
      case 'myRooms': {
        const id = url.searchParams.get('client_id');
        return [200, [...rooms.entries()].filter(([, r]) => r.owner === id).map(([rid, r]) => ({
          id: rid, created_at: r.created_at, last_message_at: r.messages.at(-1)?.created_at ?? null,
          last_message: r.messages.at(-1)?.content ?? null, visibility: r.visibility,
        }))];
      }
      case 'room': return room ? [200, { id: roomId }] : [404, { error: 'Room not found' }];
      case 'create': {
        const id = `e2eroom${String(nextRoom++).padStart(4, '0')}`;
        rooms.set(id, { owner: client, visibility: 'private', members: new Map([[client, 'owner']]), messages: [], created_at: serviceTime() });
        return [201, { id }];
      }
      case 'join': {
        if (!room) return [404, { error: 'Room not found' }];
        if (room.owner !== client && room.visibility !== 'unlisted' && !room.members.has(client)) return [403, { error: 'Private room' }];
        room.members.set(client, body?.nickname ?? room.members.get(client) ?? 'guest');
        return [200, { is_owner: room.owner === client }];
      }
      case 'nickname':
        if (!room) return [404, {}];
        room.members.set(client, String(body?.nickname ?? ''));
        return [200, { ok: true }];
      case 'visibility':
        if (!room) return [404, {}];
        if (room.owner !== client) return [403, { error: 'Only the owner' }];
        room.visibility = body?.visibility === 'unlisted' ? 'unlisted' : 'private';
        return [200, { ok: true }];
      case 'messages': {
        if (!room) return [404, { error: 'Room not found' }];
        if (!room.members.has(client)) return [403, { error: 'No access' }];
        const after = url.searchParams.get('after');
        const before = url.searchParams.get('before');
        const limit = url.searchParams.get('limit');
        let list = room.messages.filter((m) => (!after || m.created_at > after) && (!before || m.created_at < before));
        if (limit && !(wholeHistory && !before)) list = list.slice(-Number(limit));
        return [200, { messages: list, room: { visibility: room.visibility } }];
      }
      case 'members':
        if (!room) return [404, {}];
        return [200, {
          members: [...room.members].map(([id, nickname]) => ({ client_id: id, nickname, role: id === room.owner ? 'owner' : 'member' })),
          is_owner: room.owner === client,
          room: { visibility: room.visibility },
        }];
      case 'submit': {
        const target = rooms.get(body?.chat_room_id);
        if (!target || !target.members.has(client)) return [403, { error: 'No access' }];
        const id = `job${nextJob++}`;
        const created = serviceTime();
        target.messages.push({ role: 'user', content: `${body.nickname}: ${body.prompt}`, nickname: body.nickname, client_id: client, created_at: created, job_id: id, status: 'completed' });
        target.messages.push({ role: 'assistant', content: `Echo: ${body.prompt}`, nickname: 'Ostrilon AI', created_at: serviceTime(), job_id: id, status: 'completed' });
        return [200, { id, created_at: created }];
      }
      case 'balance': return [200, { balance: 120, granted: 0, daily_grant: 100, max_balance: 500, total_spent: 3 }];
      case 'models': return [200, { tiers: { advanced: { models: ['glm-5.1:cloud'] }, standard: { models: [] }, economy: { models: [] } } }];
      default: return [404, { error: 'No such route' }];
    }
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors(req));
        return res.end();
      }
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try { body = text ? JSON.parse(text) : null; } catch { body = text; }
      const route = routeOf(req.method, url.pathname);
      log.push({ method: req.method, route, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body });
      const failure = injected.get(route);
      if (failure?.once) injected.delete(route);
      if (failure?.delayMs) await new Promise((r) => setTimeout(r, failure.delayMs));
      if (failure?.drop) { req.socket.destroy(); return; }
      if (res.destroyed) return;
      let status; let payload; let type = 'application/json';
      if (failure && (failure.status !== undefined || failure.body !== undefined)) {
        status = failure.status ?? 200;
        if (typeof failure.body === 'string') { payload = failure.body; type = failure.type ?? 'text/html'; }
        else payload = JSON.stringify(failure.body ?? {});
      } else {
        [status, payload] = answer(route, req, url, body);
        payload = JSON.stringify(payload);
      }
      res.writeHead(status, { 'content-type': type, ...cors(req) });
      res.end(payload);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url, log, rooms, users, revoked,
    requests: (route) => log.filter((r) => r.route === route),
    inject: (route, failure) => injected.set(route, failure),
    clear: () => injected.clear(),
    /** Another client, as the service sees it: joins a room and leaves a message. */
    join(roomId, clientId, nickname) {
      const room = rooms.get(roomId);
      if (!room || (room.visibility !== 'unlisted' && room.owner !== clientId)) return false;
      room.members.set(clientId, nickname);
      return true;
    },
    post(roomId, message) {
      const full = { created_at: serviceTime(), status: 'completed', ...message };
      rooms.get(roomId).messages.push(full);
      return full;
    },
    /** What the other client's own poll of the room would see. */
    messagesFor(roomId, clientId, after) {
      const [status, body] = answer('messages', { headers: { 'x-client-id': clientId } },
        new URL(`http://x/api/chat-rooms/${roomId}/messages${after ? `?after=${encodeURIComponent(after)}` : ''}`), null);
      return status === 200 ? body.messages : null;
    },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }),
  };
}
