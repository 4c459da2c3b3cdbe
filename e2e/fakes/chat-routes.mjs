// The chat service's fake, without any transport: one route table of the endpoints the chat
// client uses, each `(request) => response`, over users, rooms, members, messages and jobs
// held in memory (see chat-service.md for the contract it keeps). It records every request
// and lets a test inject failures per route. No Node built-ins: page unit tests call it as a
// fetch function, and chat-service.mjs serves it over loopback HTTP for the real app.
//
//   import { createChatService } from '.../e2e/fakes/chat-routes.mjs';
//   const service = createChatService({ url: 'http://chat.test' });
//   service.addUser({ username: 'ann', password: 'secret' })   // -> { user, token }
//   await service.fetch('http://chat.test/api/models')          // -> a Response
//   await service.handle({ method, path, query, headers, raw }) // -> { status, headers, body }
export const APP_ORIGIN = 'ostrilon://localhost';
export const BOT_NICKNAME = 'Ostrilon AI';
export const EXEC_REPLY = 'Let me look at the workspace.\n\n```exec\nls /home/user/workspace\n```';
export const FOLLOW_UP_REPLY = 'The command finished; that is what the workspace holds.';

// Reply generator: keyed on markers in the user's text (after the wrapped prompt and the
// nickname). Returns { text, status?, error?, slow? }.
export function defaultReply(text) {
  if (text.startsWith('SYSTEM:')) return { text: FOLLOW_UP_REPLY };
  if (text.includes('[exec]')) return { text: EXEC_REPLY };
  if (text.includes('[empty]')) return { text: '' };
  if (text.includes('[slow]')) return { text: 'That took a while.', slow: true };
  if (text.includes('[fail]')) return { text: '', status: 'failed', error: 'The runner crashed.' };
  return { text: `Echo: ${text}` };
}

// The job's life, one step every `stepMs` from its creation.
export const DEFAULT_STEPS = [
  { status: 'created', status_detail: 'queued' },
  { status: 'claimed', status_detail: 'claimed' },
  // The client draws its progress bar only while the detail reads "processing".
  { status: 'processing', status_detail: 'processing', progress: 30 },
  { status: 'processing', status_detail: 'processing', progress: 70 },
];

const TIERS = {
  advanced: { models: ['glm-5:cloud'], cost: 3 },
  standard: { models: ['minimax-m2.5:cloud'], cost: 1 },
  economy: { models: ['gpt-oss:20b-cloud'], cost: 0 },
};

const iso = (ms) => new Date(ms).toISOString();
const newId = (length = 10) => {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let id = '';
  for (const byte of globalThis.crypto.getRandomValues(new Uint8Array(length))) id += alphabet[byte % 36];
  return id;
};

// The text the user typed: the service stores the whole prompt, with the client's wrapped
// system prompt and the sender's nickname in front.
export function typedText(prompt) {
  let text = String(prompt ?? '');
  if (text.startsWith('[System:')) {
    for (const end of [']\n\n', ']\n', ']']) {
      const at = text.indexOf(end);
      if (at >= 0) { text = text.slice(at + end.length); break; }
    }
  }
  if (text.startsWith('SYSTEM:')) return text;
  return text.replace(/^\w+:\s*/, '').trim();
}

function compileRoute(pattern) {
  const [method, path] = pattern.includes(' ') ? pattern.split(' ', 2) : ['*', pattern];
  const names = [];
  const source = path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/:(\w+)/g, (_, name) => {
    names.push(name);
    return '([^/]+)';
  });
  const re = new RegExp(`^${source}$`);
  return (m, p) => {
    if (method !== '*' && method !== m) return null;
    const match = re.exec(p);
    if (!match) return null;
    const params = {};
    names.forEach((name, i) => { params[name] = decodeURIComponent(match[i + 1]); });
    return params;
  };
}

/**
 * options:
 *   url              the address it answers as (fetch resolves paths against it)
 *   origin           the app origin allowed by CORS (default "ostrilon://localhost")
 *   stepMs           time per job step (default 150); 0 finishes a job at its first poll
 *   slowFactor       how many times longer a "[slow]" job takes (default 20)
 *   steps            the life of every job, as DEFAULT_STEPS (default DEFAULT_STEPS)
 *   reply            reply generator (text) -> { text, status?, error?, slow? }
 *   messagesShape    "object" (default: { messages, room }) or "array"
 *   balance          each caller's starting token balance (default 1000)
 *   log              print each request to stderr
 */
export function createChatService(options = {}) {
  const origin = options.origin ?? APP_ORIGIN;
  const stepMs = options.stepMs ?? 150;
  const slowFactor = options.slowFactor ?? 20;
  const steps = options.steps ?? DEFAULT_STEPS;
  const reply = options.reply ?? defaultReply;
  const now = () => Date.now();

  const state = {
    users: new Map(),      // id -> user record (with password)
    tokens: new Map(),     // token -> user id
    revoked: new Set(),
    rooms: new Map(),      // id -> { id, owner, ownerUser, visibility, accessToken, model, members: Map, messages: [], created_at }
    jobs: new Map(),       // id -> job
    balances: new Map(),   // caller key -> { balance, spent, granted }
    feedback: [],
    site: new Map(),       // user id -> Map(path -> { type, bytes })
  };
  const requests = [];
  const injections = [];
  let lastCreated = 0;

  // Strictly increasing creation times, so `after`/`before` cursors never tie.
  const stamp = () => {
    lastCreated = Math.max(now(), lastCreated + 1);
    return iso(lastCreated);
  };

  // --- callers ------------------------------------------------------------------------------
  function bearer(req) {
    const header = req.headers.authorization ?? '';
    const match = /^Bearer\s+(\S+)$/i.exec(header);
    return match ? match[1] : null;
  }
  // The signed-in user, from the bearer token only; a revoked or unknown token is refused.
  function userOf(req) {
    const token = bearer(req);
    if (!token) return { user: null };
    if (state.revoked.has(token) || !state.tokens.has(token)) return { refused: true };
    return { user: state.users.get(state.tokens.get(token)) ?? null };
  }
  const clientOf = (req) => req.headers['x-client-id'] || null;

  function publicUser(user) {
    const { password, banInfo, ...rest } = user;
    return rest;
  }

  function addUser({ id = `user_${newId(8)}`, username = `user${newId(4)}`, email, password = 'password', email_verified = true, banInfo = null, token } = {}) {
    const user = { id, username, email: email ?? `${username}@example.test`, email_verified, marketing_opt_in: false, password, banInfo };
    state.users.set(id, user);
    const t = token ?? `tok_${newId(24)}`;
    state.tokens.set(t, id);
    return { user: publicUser(user), token: t };
  }

  // --- rooms --------------------------------------------------------------------------------
  function createRoom({ id = newId(10), owner, ownerUser = null, visibility = 'private', accessToken = null, model } = {}) {
    const room = { id, owner, ownerUser, visibility, accessToken, model, members: new Map(), messages: [], created_at: stamp() };
    if (owner) room.members.set(owner, { client_id: owner, nickname: 'owner', role: 'owner' });
    state.rooms.set(id, room);
    return room;
  }
  const isOwner = (room, client, user) =>
    (client && room.owner === client) || (user && room.ownerUser === user.id);
  const isMember = (room, client) => Boolean(client && room.members.has(client));
  // A shared room's access token counts only in its header, never in the query.
  function mayRead(room, client, user, req) {
    if (isOwner(room, client, user) || isMember(room, client)) return true;
    const token = req?.headers['x-access-token'] ?? null;
    return room.visibility === 'unlisted' || Boolean(room.accessToken && token === room.accessToken);
  }

  function addMessage(roomId, message) {
    const room = state.rooms.get(roomId);
    if (!room) throw new Error(`no room ${roomId}`);
    const record = { role: 'user', content: '', nickname: '', client_id: null, job_id: null, status: 'completed', model: null, ...message };
    record.created_at ??= stamp();
    room.messages.push(record);
    room.messages.sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
    return record;
  }

  // A long room for tests and benchmarks: `count` finished messages, a user message and its
  // reply in turn (one job each pair), written by `owner`, appended after whatever the room
  // holds. The room is made (owned by `owner`) when it does not exist yet.
  function fillRoom(roomId, count, { owner = null, nickname = 'owner', text = (i) => `Message ${i + 1}` } = {}) {
    const room = state.rooms.get(roomId) ?? createRoom({ id: roomId, owner });
    for (let i = 0; i < count; i++) {
      const mine = i % 2 === 0;
      room.messages.push({
        role: mine ? 'user' : 'assistant', content: text(i), nickname: mine ? nickname : BOT_NICKNAME,
        client_id: owner, job_id: `${roomId}-job-${i >> 1}`, status: 'completed', model: null, created_at: stamp(),
      });
    }
    return room;
  }

  // --- jobs ---------------------------------------------------------------------------------
  function jobStatus(job) {
    if (job.final) return job.final;
    const elapsed = now() - job.createdMs;
    const duration = job.steps.length * job.stepMs;
    if (elapsed < duration) {
      const step = job.steps[Math.min(job.steps.length - 1, Math.floor(elapsed / Math.max(1, job.stepMs)))];
      return { ...step };
    }
    finishJob(job);
    return job.final;
  }

  function finishJob(job) {
    if (job.final) return;
    const room = state.rooms.get(job.room);
    const outcome = job.outcome;
    const completedAt = stamp();
    if (outcome.status === 'failed') {
      job.final = { status: 'failed', status_detail: 'failed', error: outcome.error ?? 'failed', completed_at: completedAt };
    } else {
      job.final = { status: 'completed', status_detail: 'completed', progress: 100, completed_at: completedAt, result: { text_data: outcome.text } };
      if (room) {
        addMessage(job.room, {
          role: 'assistant', content: outcome.text, nickname: BOT_NICKNAME, client_id: job.client, job_id: job.id,
          status: 'completed', model: job.model_tier, created_at: completedAt,
        });
      }
    }
    const userMessage = room?.messages.find((m) => m.job_id === job.id && m.role === 'user');
    if (userMessage) userMessage.status = job.final.status;
  }

  function jobRecord(job) {
    const live = jobStatus(job);
    return {
      id: job.id, status: live.status, status_detail: live.status_detail ?? null, estimated_ms: job.steps.length * job.stepMs,
      progress: live.progress ?? null, model_tier: job.model_tier, runner_type: 'ollama', runner_type_label: 'Ollama',
      runner_id: 'runner-1', claimed_at: job.claimed_at, created_at: job.created_at, completed_at: live.completed_at ?? null,
      result: live.result ?? null, error: live.error ?? null, prompt: job.prompt, model: job.model_tier,
      job_details: { prompt: job.prompt, model: TIERS[job.model_tier]?.models[0] ?? job.model_tier },
    };
  }

  function balanceOf(key) {
    if (!state.balances.has(key)) state.balances.set(key, { balance: options.balance ?? 1000, spent: 0, granted: 0 });
    return state.balances.get(key);
  }

  // --- answers ------------------------------------------------------------------------------
  function corsHeaders(req) {
    const headers = {};
    if (req.headers.origin === origin) {
      headers['access-control-allow-origin'] = origin;
      headers['access-control-allow-credentials'] = 'true';
      headers['access-control-expose-headers'] = 'X-Ostrilon-API-Track, Retry-After';
      headers.vary = 'Origin';
    }
    return headers;
  }
  function json(status, body, extra = {}) {
    return { status, body: JSON.stringify(body), headers: { 'content-type': 'application/json', ...extra } };
  }
  const error = (status, text, extra = {}) => json(status, { error: text, ...extra });

  // --- the route table: the endpoints of the chat service as the client uses them, in the
  // order its description lists them; `handler(ctx)` answers { status, headers, body } ------
  const routes = [];
  const route = (pattern, handler) => routes.push({ match: compileRoute(pattern), handler });
  const account = (pattern, handler) => {
    const [method, path] = pattern.split(' ');
    route(`${method} /auth${path}`, handler);
    route(`${method} /api/auth${path}`, handler);
  };

  account('GET /me', ({ req }) => {
    const { user, refused } = userOf(req);
    if (refused) return error(401, 'Invalid or expired token');
    if (!user) return error(401, 'Not signed in');
    if (user.banInfo) return json(403, { banned: true, ban_info: user.banInfo });
    return json(200, publicUser(user));
  });
  // Signing out ends the token it names: a later request with it is refused.
  account('POST /logout', ({ req }) => {
    const token = bearer(req);
    if (token) state.revoked.add(token);
    return json(200, { ok: true });
  });
  account('POST /login', ({ body }) => {
    const name = body?.username ?? body?.email;
    const user = [...state.users.values()].find((u) => (u.username === name || u.email === name) && u.password === body?.password);
    if (!user) return error(401, 'Invalid username or password');
    const token = `tok_${newId(24)}`;
    state.tokens.set(token, user.id);
    return json(200, { user: publicUser(user), token });
  });
  account('POST /register', ({ body }) => {
    if (!body?.username || !body?.password || !body?.email) return error(400, 'Username, e-mail and password are required');
    if ([...state.users.values()].some((u) => u.username === body.username || u.email === body.email)) return error(409, 'That account already exists');
    const { user, token } = addUser({ username: body.username, email: body.email, password: body.password, email_verified: false });
    return json(201, { user, token });
  });
  account('POST /forgot-password', () => json(200, { message: 'If the account exists, a reset link is on its way.' }));
  account('POST /reset-password', ({ body }) =>
    body?.token && body?.new_password ? json(200, { message: 'Password updated.' }) : error(400, 'Invalid reset link'));
  account('POST /verify-email', ({ body }) =>
    body?.token === 'expired' ? error(410, 'This link has expired.') : body?.token ? json(200, { message: 'E-mail verified.' }) : error(400, 'Invalid link'));
  const signedIn = (handler) => (ctx) => {
    const { user, refused } = userOf(ctx.req);
    if (refused || !user) return error(401, 'Not signed in');
    return handler({ ...ctx, user });
  };
  account('PUT /me/email', signedIn(({ user, body }) => {
    if (typeof body?.email !== 'string' || !body.email.includes('@')) return error(400, 'Invalid e-mail address');
    user.email = body.email;
    user.email_verified = false;
    return json(200, { message: 'Check your inbox.' });
  }));
  account('POST /me/email/verify', signedIn(() => json(200, { message: 'Verification e-mail sent.' })));
  account('PUT /me/preferences', signedIn(({ user, body }) => {
    user.marketing_opt_in = body?.marketing_opt_in === true;
    return json(200, { ok: true });
  }));

  // The anonymous rooms move to the user when the caller shows their client id in its header.
  route('POST /api/claim-rooms', signedIn(({ req, user }) => {
    const client = clientOf(req);
    if (!client) return error(400, 'X-Client-Id is required');
    let claimed = 0;
    for (const room of state.rooms.values()) {
      if (room.owner && room.owner === client && !room.ownerUser) { room.ownerUser = user.id; claimed++; }
    }
    return json(200, { claimed });
  }));

  route('GET /api/my-rooms', ({ req }) => {
    const { user, refused } = userOf(req);
    if (refused) return error(401, 'Invalid or expired token');
    if (!user) return json(200, []);
    const mine = [...state.rooms.values()].filter((room) => room.ownerUser === user.id);
    return json(200, mine.map((room) => ({
      id: room.id, created_at: room.created_at, last_message_at: room.messages.at(-1)?.created_at ?? null,
      last_message: room.messages.at(-1)?.content?.slice(0, 100) ?? null, visibility: room.visibility,
    })));
  });

  // Room and job routes: the caller is its X-Client-Id header (and the bearer's user).
  const caller = (handler) => (ctx) => {
    const { user, refused } = userOf(ctx.req);
    if (refused) return error(401, 'Invalid or expired token');
    const client = clientOf(ctx.req);
    if (!client) return error(401, 'X-Client-Id is required');
    return handler({ ...ctx, user, client });
  };
  const inRoom = (handler) => caller((ctx) => {
    const room = state.rooms.get(ctx.params.room);
    if (!room) return error(404, 'Room not found');
    return handler({ ...ctx, room });
  });

  route('POST /api/chat-rooms', caller(({ user, client }) => {
    const banned = user?.banInfo;
    if (banned) return json(403, { banned: true, ban_info: banned });
    const room = createRoom({ owner: client, ownerUser: user?.id ?? null });
    return json(201, { id: room.id, created_at: room.created_at });
  }));
  route('GET /api/chat-rooms/:room', inRoom(({ req, room, client, user }) =>
    mayRead(room, client, user, req) ? json(200, { id: room.id, visibility: room.visibility }) : error(403, 'No access to this room')));
  route('DELETE /api/chat-rooms/:room', inRoom(({ room, client, user }) => {
    if (!isOwner(room, client, user)) return error(403, 'Only the owner can delete this room');
    state.rooms.delete(room.id);
    return json(200, { ok: true });
  }));
  route('POST /api/chat-rooms/:room/join', inRoom(({ req, room, client, user, body }) => {
    if (!mayRead(room, client, user, req)) return error(403, 'This room is private');
    const owner = Boolean(isOwner(room, client, user));
    const member = room.members.get(client) ?? { client_id: client, nickname: '', role: owner ? 'owner' : 'member' };
    if (typeof body?.nickname === 'string') member.nickname = body.nickname;
    room.members.set(client, member);
    return json(200, { is_owner: owner });
  }));
  route('PUT /api/chat-rooms/:room/nickname', inRoom(({ room, client, body }) => {
    if (typeof body?.nickname !== 'string' || body.nickname.trim() === '') return error(400, 'A nickname is required');
    if (body.nickname.trim().toUpperCase() === 'SYSTEM') return error(400, 'That nickname is reserved');
    const member = room.members.get(client);
    if (!member) return error(403, 'Not a member of this room');
    member.nickname = body.nickname;
    return json(200, { ok: true });
  }));
  route('PUT /api/chat-rooms/:room/visibility', inRoom(({ room, client, user, body }) => {
    if (!isOwner(room, client, user)) return error(403, 'Only the owner can change who may join');
    if (body?.visibility !== 'private' && body?.visibility !== 'unlisted') return error(400, 'Unknown visibility');
    room.visibility = body.visibility;
    return json(200, { visibility: room.visibility });
  }));
  route('GET /api/chat-rooms/:room/messages', inRoom(({ req, room, client, user, query }) => {
    if (!mayRead(room, client, user, req)) return error(403, 'No access to this room');
    for (const job of state.jobs.values()) if (job.room === room.id) jobStatus(job);
    let list = room.messages;
    const after = query.get('after');
    const before = query.get('before');
    if (after) list = list.filter((m) => m.created_at > after);
    if (before) list = list.filter((m) => m.created_at < before);
    const limit = Number(query.get('limit'));
    if (Number.isInteger(limit) && limit > 0) list = list.slice(-limit);
    const messages = list.map((m) => ({ ...m }));
    if (options.messagesShape === 'array') return json(200, messages);
    return json(200, { messages, room: { visibility: room.visibility, model: room.model ?? null } });
  }));
  route('GET /api/chat-rooms/:room/members', inRoom(({ req, room, client, user }) => {
    if (!mayRead(room, client, user, req)) return error(403, 'No access to this room');
    return json(200, { members: [...room.members.values()], is_owner: Boolean(isOwner(room, client, user)), room: { visibility: room.visibility } });
  }));
  route('DELETE /api/chat-rooms/:room/members/:member', inRoom(({ room, client, user, params }) => {
    if (!isOwner(room, client, user)) return { status: 403, body: 'Only the owner can remove members', headers: { 'content-type': 'text/plain' } };
    if (!room.members.delete(params.member)) return { status: 404, body: 'No such member', headers: { 'content-type': 'text/plain' } };
    return json(200, { ok: true });
  }));

  route('POST /api/jobs', ({ req, body }) => {
    const { user, refused } = userOf(req);
    if (refused) return error(401, 'Invalid or expired token');
    const client = clientOf(req);
    // The restriction page's probe comes without any header: answer it like a signed-out caller.
    if (!client) return error(401, 'X-Client-Id is required');
    if (user?.banInfo) return json(403, { banned: true, ban_info: user.banInfo });
    const room = state.rooms.get(body?.chat_room_id);
    if (!room) return error(404, 'Room not found');
    if (!mayRead(room, client, user, req)) return error(403, 'No access to this room');
    if (typeof body?.prompt !== 'string') return error(400, 'A prompt is required');
    const tier = TIERS[body.model] ? body.model : 'standard';
    const wallet = balanceOf(user?.id ?? client);
    if (wallet.balance < TIERS[tier].cost) {
      return json(429, { error: 'Insufficient tokens for this model', code: 'insufficient_tokens' }, { 'Retry-After': '3600' });
    }
    wallet.balance -= TIERS[tier].cost;
    wallet.spent += TIERS[tier].cost;
    const outcome = reply(typedText(body.prompt), body);
    const id = `job_${newId(12)}`;
    const created_at = stamp();
    const job = {
      id, room: room.id, client, prompt: body.prompt, model_tier: tier, created_at, createdMs: now(),
      claimed_at: iso(now() + stepMs), steps, stepMs: outcome.slow ? stepMs * slowFactor : stepMs, outcome, final: null,
    };
    state.jobs.set(id, job);
    addMessage(room.id, {
      role: 'user', content: body.prompt, nickname: body.nickname ?? '', client_id: client, job_id: id,
      status: 'created', model: tier, created_at,
    });
    return json(200, { id, job_id: id, created_at });
  });
  route('GET /api/jobs/:job', caller(({ params }) => {
    const job = state.jobs.get(params.job);
    if (!job) return error(404, 'Job not found');
    return json(200, jobRecord(job));
  }));

  route('GET /api/tokens/balance', ({ req }) => {
    const { user, refused } = userOf(req);
    if (refused) return error(401, 'Invalid or expired token');
    const wallet = balanceOf(user?.id ?? clientOf(req) ?? 'anonymous');
    const granted = wallet.granted;
    wallet.granted = 0;
    return json(200, { balance: wallet.balance, granted, daily_grant: 100, max_balance: 1000, total_spent: wallet.spent });
  });
  route('GET /api/models', () =>
    json(200, { tiers: Object.fromEntries(Object.entries(TIERS).map(([tier, { models }]) => [tier, { models }])) }));
  route('POST /api/feedback', ({ body }) => {
    if (!body || typeof body !== 'object') return error(400, 'A report is required');
    state.feedback.push(body);
    return json(200, { ok: true });
  });

  const site = (handler) => signedIn((ctx) => {
    if (!state.site.has(ctx.user.id)) state.site.set(ctx.user.id, new Map());
    return handler({ ...ctx, files: state.site.get(ctx.user.id), path: (ctx.query.get('path') ?? '').replace(/^\/+|\/+$/g, '') });
  });
  // Each entry names its path from the site's root, as a listing of a sub-folder does too.
  route('GET /api/me/site/entries', site(({ files, path, user }) => {
    const prefix = path ? `${path}/` : '';
    const entries = [];
    for (const [name, node] of files) {
      if (!name.startsWith(prefix) || name.slice(prefix.length).includes('/') || name === path) continue;
      entries.push({ path: name, name: name.slice(prefix.length), type: node.type, size: node.bytes?.length ?? 0 });
    }
    return json(200, { entries, public_url: `https://${user.username}.sites.example.test/`, limits: { maxFileBytes: 1048576 } });
  }));
  route('GET /api/me/site/file', site(({ files, path }) => {
    const node = files.get(path);
    return node?.type === 'file' ? { status: 200, body: node.bytes, headers: { 'content-type': 'application/octet-stream' } } : error(404, 'No such file');
  }));
  route('PUT /api/me/site/file', site(({ files, path, raw }) => { files.set(path, { type: 'file', bytes: raw }); return json(200, { ok: true }); }));
  route('POST /api/me/site/directories', site(({ files, path }) => { files.set(path, { type: 'dir' }); return json(200, { ok: true }); }));
  route('DELETE /api/me/site/entry', site(({ files, path }) => {
    for (const name of [...files.keys()]) if (name === path || name.startsWith(`${path}/`)) files.delete(name);
    return json(200, { ok: true });
  }));

  // --- failure injection ---------------------------------------------------------------------
  // failure: { status, json, body, headers, delayMs, drop, truncate, times, query }
  // `query` narrows it to requests whose query has each named parameter: with the given
  // value, or with any value for `true`.
  function inject(pattern, failure) {
    injections.push({ match: compileRoute(pattern), failure, left: failure.times ?? Infinity });
  }
  const queryMatches = (wanted, query) =>
    !wanted || Object.entries(wanted).every(([name, value]) => (value === true ? query.has(name) : query.get(name) === String(value)));
  function injectionFor(method, path, query) {
    for (const entry of injections) {
      if (entry.left > 0 && entry.match(method, path) && queryMatches(entry.failure.query, query)) {
        entry.left -= 1;
        return entry.failure;
      }
    }
    return null;
  }

  // request: { method, path, query (URLSearchParams or a record), headers (lower-case
  // names), raw (the body: text or bytes) }. The answer: { status, headers, body } with a text
  // or bytes body, or { drop: true } for a connection to cut, or `truncate` for a body to send
  // only half of.
  async function handle(request) {
    const method = request.method ?? 'GET';
    const path = request.path ?? '/';
    const query = request.query instanceof URLSearchParams ? request.query : new URLSearchParams(request.query ?? {});
    const headers = request.headers ?? {};
    const raw = request.raw ?? '';
    const text = typeof raw === 'string' ? raw : new TextDecoder().decode(raw);
    let body;
    try { body = text ? JSON.parse(text) : undefined; } catch { body = undefined; }
    const record = { method, path, query: Object.fromEntries(query), headers: { ...headers }, body, raw: text, at: now() };
    requests.push(record);
    options.log?.(`[chat-service] ${method} ${path}`);
    const req = { method, headers };

    const cors = corsHeaders(req);
    if (method === 'OPTIONS') {
      record.status = 204;
      return {
        status: 204,
        headers: {
          ...cors,
          'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
          'access-control-allow-headers': 'Content-Type, Authorization, X-Client-Id, X-Access-Token',
          'access-control-max-age': '600',
        },
        body: '',
      };
    }

    const failure = injectionFor(method, path, query);
    if (failure?.delayMs) await new Promise((r) => setTimeout(r, failure.delayMs));
    if (failure?.drop) return { drop: true };

    let out;
    if (failure && (failure.status !== undefined || failure.json !== undefined || failure.body !== undefined)) {
      const isJson = failure.json !== undefined;
      out = {
        status: failure.status ?? 200,
        body: isJson ? JSON.stringify(failure.json) : (failure.body ?? ''),
        headers: { 'content-type': isJson ? 'application/json' : (failure.contentType ?? 'text/html; charset=utf-8'), ...failure.headers },
      };
    } else {
      out = { status: 404, body: JSON.stringify({ error: 'Not found' }), headers: { 'content-type': 'application/json' } };
      for (const r of routes) {
        const params = r.match(method, path);
        if (!params) continue;
        try {
          out = await r.handler({ req, params, query, body, raw: typeof raw === 'string' ? new TextEncoder().encode(raw) : raw });
        } catch (e) {
          out = { status: 500, body: String(e?.stack ?? e), headers: { 'content-type': 'text/plain' } };
        }
        break;
      }
      if (failure?.headers) out.headers = { ...out.headers, ...failure.headers };
    }
    record.status = out.status;
    onChange?.();
    return {
      status: out.status,
      headers: { ...cors, 'x-ostrilon-api-track': 'fake', ...out.headers },
      body: out.body ?? '',
      truncate: Boolean(failure?.truncate),
    };
  }

  // The same routes as a fetch function, for page unit tests: a dropped connection rejects as
  // the browser's fetch does, a truncated body arrives cut in half.
  async function fetchFn(input, init = {}) {
    const url = new URL(typeof input === 'string' ? input : input.url, options.url ?? 'http://chat-service.test');
    const headers = {};
    for (const [name, value] of new Headers(init.headers ?? {})) headers[name.toLowerCase()] = value;
    let raw = '';
    if (init.body instanceof Uint8Array || init.body instanceof ArrayBuffer) raw = new Uint8Array(init.body);
    else if (init.body !== undefined && init.body !== null) raw = typeof init.body === 'string' ? init.body : new Uint8Array(await new Response(init.body).arrayBuffer());
    if (init.signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    const out = await handle({ method: (init.method ?? 'GET').toUpperCase(), path: url.pathname, query: url.searchParams, headers, raw });
    if (out.drop) throw new TypeError('Failed to fetch');
    let payload = typeof out.body === 'string' ? new TextEncoder().encode(out.body) : new Uint8Array(out.body);
    if (out.truncate) payload = payload.subarray(0, Math.floor(payload.length / 2));
    const nullBody = out.status === 204 || out.status === 304;
    return new Response(nullBody ? null : payload, { status: out.status, headers: out.headers });
  }

  // What a later start needs to go on where this one stopped: everything but the record of
  // requests and the injected failures.
  function snapshot() {
    const bytes = (b) => (b ? Array.from(b) : undefined);
    return {
      users: [...state.users.values()],
      tokens: [...state.tokens],
      revoked: [...state.revoked],
      rooms: [...state.rooms.values()].map((room) => ({ ...room, members: [...room.members.values()] })),
      jobs: [...state.jobs.values()].map((job) => ({ ...job, steps: undefined })),
      balances: [...state.balances],
      feedback: state.feedback,
      site: [...state.site].map(([user, files]) => [user, [...files].map(([name, node]) => [name, { ...node, bytes: bytes(node.bytes) }])]),
      lastCreated,
    };
  }
  function restore(saved) {
    for (const user of saved.users ?? []) state.users.set(user.id, user);
    for (const [token, user] of saved.tokens ?? []) state.tokens.set(token, user);
    for (const token of saved.revoked ?? []) state.revoked.add(token);
    for (const room of saved.rooms ?? []) {
      state.rooms.set(room.id, { ...room, members: new Map(room.members.map((m) => [m.client_id, m])) });
    }
    // A job that was under way when the last run stopped has had its time since.
    for (const job of saved.jobs ?? []) {
      state.jobs.set(job.id, { ...job, steps, createdMs: -Infinity });
      jobStatus(state.jobs.get(job.id));
    }
    for (const [key, wallet] of saved.balances ?? []) state.balances.set(key, wallet);
    state.feedback.push(...(saved.feedback ?? []));
    for (const [user, files] of saved.site ?? []) {
      state.site.set(user, new Map(files.map(([name, node]) => [name, { ...node, bytes: node.bytes ? new Uint8Array(node.bytes) : undefined }])));
    }
    lastCreated = Math.max(lastCreated, saved.lastCreated ?? 0);
  }
  let onChange = null;

  return {
    origin,
    requests,
    state,
    handle,
    fetch: fetchFn,
    snapshot,
    restore,
    /** Called after every answered request (the server saves the state then). */
    set onChange(fn) { onChange = fn; },
    addUser,
    revokeToken: (token) => state.revoked.add(token),
    createRoom,
    addMessage,
    fillRoom,
    messagesOf: (roomId) => state.rooms.get(roomId)?.messages ?? [],
    jobs: () => [...state.jobs.values()].map(jobRecord),
    finishJobs: () => { for (const job of state.jobs.values()) { job.createdMs = -Infinity; jobStatus(job); } },
    setBalance: (key, balance, granted = 0) => { const w = balanceOf(key); w.balance = balance; w.granted = granted; },
    inject,
    clearInjections: () => { injections.length = 0; },
    /** The requests whose method and path match a route pattern such as "GET /api/jobs/:job". */
    requestsTo: (pattern) => { const m = compileRoute(pattern); return requests.filter((r) => m(r.method, r.path)); },
  };
}
