// The room's transcript, downloaded the way a person does it: the members panel's
// "Download TXT", the desktop's save dialog, and the file on disk under its proposed
// name with the room's conversation and what this client knows of each proposed command;
// an empty room has nothing to download.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { EXEC_REPLY } from '../fakes/chat-service.mjs';
import { saveScreenGrab } from '../lib/app.mjs';
import { withChatApp } from '../lib/chat.mjs';
import { answerHostDialog, clickSelector, press, saveScreenshot, seeText } from '../lib/page-ui.mjs';

const CLIENT = 'client_tess';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForFile(file) {
  for (let i = 0; i < 100; i++) {
    if (fs.existsSync(file)) {
      const text = fs.readFileSync(file, 'utf8');
      if (text.endsWith('\n')) return text;
    }
    await sleep(100);
  }
  throw new Error(`${file} was never written`);
}

test('"Download TXT" saves the room as text under its own name; an empty room says there is nothing', async () => {
  const storage = { ostrilon_disclaimer_accepted: 'true', ostrilon_client_id: CLIENT };
  let room;
  let empty;
  const said = [];
  await withChatApp(async ({ session, service, home }) => {
    await session.setWindowRect({ width: 900, height: 700 });
    await seeText(session, 'hi from Bea', '.chat-messages', 15000);
    await press(session, '👥', '.chat-header');
    await seeText(session, 'Room Members', '.members-sidebar');
    const started = Date.now();
    await press(session, '⬇️ Download TXT', '.members-sidebar');
    const dialog = await (async () => {
      for (let i = 0; i < 80; i++) {
        const open = await session.hostDialogs();
        if (open.length) return open[0];
        await sleep(100);
      }
      throw new Error('no save dialog came');
    })();
    assert.equal(dialog.kind, 'save');
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(dialog.name, `room_${room}_${today}.txt`);
    saveScreenGrab('chat-transcript-save-dialog.png');
    const out = fs.mkdtempSync(path.join(home, 'saved-'));
    await session.answerHostDialog(true, path.join(out, dialog.name));
    const text = await waitForFile(path.join(out, dialog.name));

    const lines = text.split('\n');
    assert.equal(lines[0], `Room ID: ${room}`);
    assert.match(lines[1], /^Exported: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const exported = Date.parse(lines[1].slice('Exported: '.length));
    assert.ok(exported >= started - 1000 && exported <= Date.now() + 1000, `export time ${lines[1]}`);
    const [user, echo, bea, exec, malformed] = said;
    assert.equal(lines.slice(2).join('\n'), [
      'Tool receipts are local to this client/session. A proposed command is not evidence it ran.',
      '',
      `[${user.created_at}] tess:`, 'Hello there', '',
      `[${echo.created_at}] Ostrilon AI:`, 'Echo: Hello there', '',
      // The sender's name in front of a member's text is the speaker line's, not the text's.
      `[${bea.created_at}] Bea:`, 'hi from Bea', '',
      `[${exec.created_at}] Ostrilon AI:`, ...EXEC_REPLY.split('\n'), '',
      '[Tool execution not recorded on this client. Do not infer success from assistant prose.]', '',
      `[${malformed.created_at}] Ostrilon AI:`, 'Trying:', '```exec', 'ls', '',
      lines.find((l) => l.startsWith('[Tool wrapper issue under the current parser: ')), '',
      '[Tool execution not recorded on this client. Do not infer success from assistant prose.]', '',
    ].join('\n'));
    assert.match(text, /\n\[Tool wrapper issue under the current parser: .+\]\n/);
    assert.deepEqual(fs.readdirSync(out), [dialog.name], 'a partial or temporary file was left beside it');
    assert.deepEqual(await session.hostDialogs(), []);

    // An empty room: the alert, and no save dialog after it.
    await clickSelector(session, '.panel-layer');
    await clickSelector(session, `.room-item[data-room-id="${empty}"]`);
    await seeText(session, 'Start typing to work through something.', '.chat-messages');
    await press(session, '👥', '.chat-header');
    await press(session, '⬇️ Download TXT', '.members-sidebar');
    const alert = await answerHostDialog(session, true);
    assert.deepEqual([alert.kind, alert.text], ['message', 'No messages to download.']);
    await sleep(500);
    assert.deepEqual(await session.hostDialogs(), []);
    await saveScreenshot(session, 'chat-transcript-empty-room-900x700');
  }, {
    storage,
    seed(service) {
      const r = service.createRoom({ owner: CLIENT });
      const e = service.createRoom({ owner: CLIENT });
      room = r.id;
      empty = e.id;
      service.state.rooms.get(room).members.set('client_bea', { client_id: 'client_bea', nickname: 'Bea', role: 'member' });
      said.push(
        service.addMessage(room, { role: 'user', content: 'tess: Hello there', nickname: 'tess', client_id: CLIENT, job_id: 'job_t1' }),
        service.addMessage(room, { role: 'assistant', content: 'Echo: Hello there', nickname: 'Ostrilon AI', client_id: CLIENT, job_id: 'job_t1' }),
        service.addMessage(room, { role: 'user', content: 'Bea: hi from Bea', nickname: 'Bea', client_id: 'client_bea', job_id: 'job_t2' }),
        service.addMessage(room, { role: 'assistant', content: EXEC_REPLY, nickname: 'Ostrilon AI', client_id: 'client_bea', job_id: 'job_t2' }),
        service.addMessage(room, { role: 'assistant', content: 'Trying:\n```exec\nls', nickname: 'Ostrilon AI', client_id: 'client_bea', job_id: 'job_t3' }),
      );
      const entry = (id) => ({ id, lastMessage: '', createdAt: Date.now(), updatedAt: Date.now(), isShared: false });
      storage.ostrilon_chat_rooms = JSON.stringify([entry(room), entry(empty)]);
      storage.ostrilon_chat_room_id = JSON.stringify(room);
    },
  });
});
