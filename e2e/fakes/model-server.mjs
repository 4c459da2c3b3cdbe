// A loopback stand-in for a user's own model server: the Ollama endpoints (/api/chat,
// /api/tags) and the OpenAI-compatible ones (/v1/chat/completions, /v1/models). Chat
// requests are answered from a script of replies given at start (one step per request, in
// order, whichever endpoint asks), and every request is recorded for the test to inspect.
//
// A step is the assistant's text, or { content, delayMs } to answer late, or
// { status, body } to answer with a raw status and body. A chat request after the script
// has run out gets a 500, so a test never passes on replies it did not write.
import http from 'node:http';

export const SCRIPT_EXHAUSTED = 'model-server: the script has no reply left';

const OLLAMA_CHAT = '/api/chat';
const OLLAMA_TAGS = '/api/tags';
const OPENAI_CHAT = '/v1/chat/completions';
const OPENAI_MODELS = '/v1/models';

function send(res, status, body, type = 'application/json') {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

function parse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * options:
 *   replies  the script (see above)
 *   mode     'both' (default), 'ollama' or 'openai': which family of endpoints answers
 *   models   the model names the listing endpoints report
 */
export async function startModelServer({ replies = [], mode = 'both', models = ['fake-model'] } = {}) {
  const script = [...replies];
  const requests = [];
  const serves = (family) => mode === 'both' || mode === family;

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      // The raw path is kept as sent, so a doubled "/" in a request shows.
      const path = req.url ?? '';
      const record = { method: req.method, path, headers: req.headers, raw, body: parse(raw) };
      requests.push(record);

      if (req.method === 'GET' && path === OLLAMA_TAGS && serves('ollama')) {
        return send(res, 200, { models: models.map((name) => ({ name, model: name })) });
      }
      if (req.method === 'GET' && path === OPENAI_MODELS && serves('openai')) {
        return send(res, 200, { object: 'list', data: models.map((id) => ({ id, object: 'model' })) });
      }
      const ollama = path === OLLAMA_CHAT && serves('ollama');
      const openai = path === OPENAI_CHAT && serves('openai');
      if (req.method !== 'POST' || (!ollama && !openai)) return send(res, 404, 'not found', 'text/plain');

      const body = record.body;
      if (!body || !Array.isArray(body.messages)) return send(res, 400, { error: 'messages missing' });
      // The app asks for one whole answer; a streamed request would be a regression.
      if (ollama && body.stream !== false) return send(res, 400, { error: 'stream must be false' });

      const step = script.shift();
      record.step = step;
      if (step === undefined) return send(res, 500, SCRIPT_EXHAUSTED, 'text/plain');
      if (typeof step === 'object' && step.status !== undefined) {
        return send(res, step.status, step.body ?? '', typeof step.body === 'string' ? 'text/plain' : 'application/json');
      }
      const content = typeof step === 'string' ? step : step.content;
      if (typeof step === 'object' && step.delayMs) await new Promise((r) => setTimeout(r, step.delayMs));
      if (ollama) {
        send(res, 200, { model: body.model, created_at: new Date().toISOString(), message: { role: 'assistant', content }, done: true });
      } else {
        send(res, 200, {
          id: `chatcmpl-${requests.length}`,
          object: 'chat.completion',
          model: body.model,
          choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
        });
      }
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    /** The chat requests alone, in order. */
    chats: () => requests.filter((r) => r.path === OLLAMA_CHAT || r.path === OPENAI_CHAT),
    /** Adds steps to the end of the script. */
    push: (...steps) => script.push(...steps),
    remaining: () => script.length,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}

/** The text of the last user message of a recorded chat request. */
export function lastUserContent(request) {
  const messages = request.body?.messages ?? [];
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return messages[i].content;
  return undefined;
}
