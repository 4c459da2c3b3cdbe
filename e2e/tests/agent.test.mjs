// The agent runtime in the real app against a loopback model server of the user's own, with
// no cloud service: the model's reply asks for a command, the page runs it in its virtual
// shell, sends the output back as the next user message, and stops at the command limit.
// There is no chat page yet, so the page's debug tools drive the loop the way it will.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openPage, withApp } from '../lib/app.mjs';
import { lastUserContent, startModelServer } from '../fakes/model-server.mjs';

const LS = 'ls /home/user';

async function openAgent(session, settings) {
  await openPage(session, '/?debug=true#/');
  const ready = await session.waitFor(
    'return !!(window.__OSTRILON_AGENT_DEBUG__ && window.__OSTRILON_SHELL_DEBUG__)', { timeout: 15000 });
  assert.ok(ready, 'the page did not offer its agent tools');
  await session.execute("localStorage.setItem('ostrilon_settings', JSON.stringify(arguments[0]))", [settings]);
  await session.setTimeouts({ script: 60000 });
}

// One user turn as the chat page will run it: the message with the agent's system prompt,
// then the loop on the model's reply, each follow-up sent with the prompt of that moment.
// Answers the loop's callbacks in order, the first reply, and the page's own view of the
// command's output and of the limit's notice.
function userTurn(session, room, text) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [room, text, line] = arguments;
     const agent = window.__OSTRILON_AGENT_DEBUG__;
     (async () => {
       const settings = JSON.parse(localStorage.getItem('ostrilon_settings'));
       const config = { backendType: settings.backendType, backendUrl: settings.customApiUrl,
                        apiKey: settings.apiKey || '', model: settings.byomModel || '' };
       const maxDepth = agent.agentMaxDepth();
       const prompt = () => agent.buildSystemPrompt({ userName: 'Tester', maxDepth });
       const first = await agent.sendByomMessage(config, room, prompt(), text);
       if (first.error) throw new Error(first.error);
       const events = [];
       await agent.runAgentLoop(room, first.content, {
         submitSystemMessage: async (roomId, output, queued) => {
           const answer = await agent.sendByomSystemMessage({ ...config, systemPrompt: prompt() }, roomId, output, queued);
           if (answer.error) throw new Error(answer.error);
           return answer.content;
         },
         onLoopStart: () => events.push(['start']),
         onCommandStart: (command) => events.push(['command', command]),
         onCommandResult: (command, result) => events.push(['result', command, result.exitCode]),
         onDepthLimitHit: (depth) => events.push(['limit', depth]),
         onLoopError: (_, error) => events.push(['error', error.message]),
         onLoopEnd: () => events.push(['end']),
       }, { maxDepth });
       const listing = await window.__OSTRILON_SHELL_DEBUG__.runShellCommand(line);
       return { events, first: first.content, prompt: prompt(), listing, maxDepth, notice: agent.depthLimitNotice(maxDepth) };
     })().then((value) => done({ value }), (error) => done({ failure: String(error && error.message || error) }));`,
    [room, text, LS],
  );
}

test('a command in an Ollama reply runs in the virtual shell and its output goes back to the model', async () => {
  const model = await startModelServer({
    mode: 'ollama',
    replies: [`Let me look. (exec: \`${LS}\`)`, 'Your home holds a few folders.'],
  });
  try {
    await withApp(async ({ session }) => {
      await openAgent(session, { backendType: 'ollama', customApiUrl: `${model.url}/`, agentToolsEnabled: true });
      const turn = await userTurn(session, 'room-ollama', 'What is in my home folder?');
      assert.equal(turn.failure, undefined);
      const { events, prompt, listing } = turn.value;
      assert.deepEqual(events, [['start'], ['command', LS], ['result', LS, 0], ['end']]);
      assert.equal(listing.exitCode, 0);
      assert.notEqual(listing.stdout.trim(), '');

      const chats = model.chats();
      assert.equal(chats.length, 2);
      // The base URL's trailing "/" does not double the path's.
      assert.deepEqual(chats.map((r) => [r.method, r.path]), [['POST', '/api/chat'], ['POST', '/api/chat']]);
      for (const request of chats) {
        assert.equal(request.body.model, 'llama3.1');
        assert.equal(request.body.stream, false);
        assert.equal(request.headers.authorization, undefined);
        assert.equal(request.headers['x-client-id'], undefined);
      }
      assert.deepEqual(chats[0].body.messages, [
        { role: 'system', content: prompt },
        { role: 'user', content: 'What is in my home folder?' },
      ]);
      assert.match(prompt, /^== THE BASICS ==\nYou are a helpful and concise assistant named Ostrilon AI, talking to Tester\./);
      assert.deepEqual(chats[1].body.messages, [
        { role: 'system', content: prompt },
        { role: 'user', content: 'What is in my home folder?' },
        { role: 'assistant', content: `Let me look. (exec: \`${LS}\`)` },
        { role: 'user', content: `[exit code: 0]\n${listing.stdout}` },
      ]);
      assert.equal(model.remaining(), 0);

      const probe = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__OSTRILON_AGENT_DEBUG__.probeModelServer(arguments[0]).then(done);`, [model.url]);
      assert.deepEqual(probe, { type: 'ollama', models: ['fake-model'] });
    });
  } finally {
    await model.close();
  }
});

test('an OpenAI-compatible model that always asks for a command is stopped at the limit with its notice', async () => {
  const again = `Once more. (exec: \`${LS}\`)`;
  // One reply to the user's message and one to each of the three follow-ups; the last one
  // still asks for a command, which must not run.
  const model = await startModelServer({ mode: 'openai', replies: [again, again, again, again] });
  try {
    await withApp(async ({ session }) => {
      // The settings panel stores its number field as text.
      await openAgent(session, {
        backendType: 'openai', customApiUrl: model.url, apiKey: 'sk-e2e', byomModel: 'local-7b',
        agentToolsEnabled: true, agentMaxDepth: '3',
      });
      const turn = await userTurn(session, 'room-openai', 'Keep looking.');
      assert.equal(turn.failure, undefined);
      const { events, listing, maxDepth, notice } = turn.value;
      assert.equal(maxDepth, 3);
      assert.deepEqual(events, [
        ['start'],
        ['command', LS], ['result', LS, 0],
        ['command', LS], ['result', LS, 0],
        ['command', LS], ['result', LS, 0],
        ['limit', 3],
        ['end'],
      ]);

      const chats = model.chats();
      assert.equal(chats.length, 4);
      for (const request of chats) {
        assert.equal(request.path, '/v1/chat/completions');
        assert.equal(request.body.model, 'local-7b');
        assert.equal(request.headers.authorization, 'Bearer sk-e2e');
        assert.equal(request.headers['x-client-id'], undefined);
      }
      const output = `[exit code: 0]\n${listing.stdout}`;
      assert.deepEqual(chats.slice(1).map(lastUserContent), [output, output, `${output}\n\n${notice}`]);
      assert.match(notice, /^\[System: Command execution limit reached \(3 command attempts/);
      assert.equal(model.remaining(), 0);
    });
  } finally {
    await model.close();
  }
});

// The page's diary upkeep in the native file mode, on the real workspace folder through the
// host's file commands.
test('the diary is kept in the workspace folder on disk', async () => {
  await withApp(async ({ session, workspace }) => {
    await openAgent(session, { fsMode: 'native' });
    const ensure = () => session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__OSTRILON_AGENT_DEBUG__.ensureDiary().then((value) => done({ value }), (error) => done({ failure: String(error.message || error) }));`);
    const diary = path.join(workspace, 'DIARY.txt');
    const today = await session.execute(
      "const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`");

    // The page mounts the folder at start-up; a file removed on disk by another program is
    // seen once the mount is listed again.
    const mounts = (call) => session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__OSTRILON_MOUNTS_DEBUG__.${call}.then(done, (e) => done(String(e)));`);
    await mounts('settled()');
    fs.rmSync(diary, { force: true });
    assert.equal(await mounts("refresh('/home/user/workspace')"), null);
    assert.deepEqual(await ensure(), { value: `## ${today}\n\n` });
    assert.equal(fs.readFileSync(diary, 'utf8'), `## ${today}\n\n`);

    const old = '## 2020-01-02\n\n- prefers tea\n';
    fs.writeFileSync(diary, old);
    assert.deepEqual(await ensure(), { value: `## ${today}\n\n` });
    assert.equal(fs.readFileSync(path.join(workspace, 'diary_archive', 'DIARY_2020-01-02.txt'), 'utf8'), old);

    // A diary the host cannot read as text is left exactly as it is.
    const bytes = Buffer.from([0x23, 0x23, 0x20, 0xff, 0xfe, 0x0a]);
    fs.writeFileSync(diary, bytes);
    const refused = await ensure();
    assert.match(refused.failure ?? '', /^The diary exists but cannot be read/);
    assert.deepEqual(fs.readFileSync(diary), bytes);
  });
});
