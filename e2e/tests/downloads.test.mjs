// Downloads the page starts (the transcript's blob link): the save dialog
// proposes a cleaned name, the file appears whole where the user chose,
// replacing a file is asked first, and downloads from anywhere but the app's
// own page never reach the disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { openPage, saveScreenGrab, withApp } from '../lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDialogs(session, kind) {
  for (let i = 0; i < 80; i++) {
    const open = await session.hostDialogs();
    if (open.some((d) => d.kind === kind)) return open.filter((d) => d.kind === kind);
    await sleep(100);
  }
  throw new Error(`no ${kind} dialog appeared`);
}

// As the transcript download does it: a detached link, clicked, and its
// object address let go of at once.
const DOWNLOAD = `const blob = new Blob([arguments[0]], { type: 'text/plain' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = arguments[1];
  a.click();
  URL.revokeObjectURL(url);`;

const TRANSCRIPT = 'Room ID: ab12\nExported: 2026-12-26T10:00:00.000Z\n\n[now] Ostrilon AI:\nhéllo ✓\n\n';

async function waitForFile(file, text) {
  for (let i = 0; i < 80; i++) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
    await sleep(100);
  }
  throw new Error(`${file} never held the download`);
}

test('a blob download asks where to save under a clean name and writes the file whole', async () => {
  await withApp(async ({ session, home }) => {
    await openPage(session, '/');
    const out = fs.mkdtempSync(path.join(home, 'out-'));
    await session.execute(DOWNLOAD, [TRANSCRIPT, '../.room_ab12\u0007_2026-12-26.txt']);
    const [dialog] = await waitForDialogs(session, 'save');
    assert.equal(dialog.text, 'Save File');
    assert.ok(!/[/\u0000-\u001f]/.test(dialog.name) && !dialog.name.startsWith('.'), dialog.name);
    assert.match(dialog.name, /^room_ab12_*2026-12-26\.txt$/);
    saveScreenGrab('download-save-dialog.png');

    await session.answerHostDialog(true, path.join(out, 'transcript.txt'));
    await waitForFile(path.join(out, 'transcript.txt'), TRANSCRIPT);
    assert.deepEqual(await session.hostDialogs(), []);
    assert.deepEqual(fs.readdirSync(out), ['transcript.txt']);

    // A data: address the page offers works the same way.
    await session.execute(`const a = document.createElement('a');
      a.href = 'data:text/plain;charset=utf-8,' + encodeURIComponent(arguments[0]);
      a.download = 'notes.txt';
      a.click();`, ['from data']);
    const [again] = await waitForDialogs(session, 'save');
    assert.equal(again.name, 'notes.txt');
    await session.answerHostDialog(true, path.join(out, again.name));
    await waitForFile(path.join(out, 'notes.txt'), 'from data');
  });
});

test('saving over a file asks first; no, then cancel, leaves it as it was', async () => {
  await withApp(async ({ session, home }) => {
    await openPage(session, '/');
    const out = fs.mkdtempSync(path.join(home, 'out-'));
    const file = path.join(out, 'room.txt');
    fs.writeFileSync(file, 'the old transcript');

    await session.execute(DOWNLOAD, ['first new transcript', 'room.txt']);
    await waitForDialogs(session, 'save');
    await session.answerHostDialog(true, file);
    const asked = await waitForDialogs(session, 'question');
    assert.match(asked[0].text, /already exists/);
    saveScreenGrab('download-replace-question.png');
    await session.answerHostDialog(false); // do not replace: back to the save dialog
    await waitForDialogs(session, 'save');
    await session.answerHostDialog(false); // cancel the save
    for (let i = 0; i < 30 && (await session.hostDialogs()).length; i++) await sleep(100);
    assert.deepEqual(await session.hostDialogs(), []);
    await sleep(500);
    assert.equal(fs.readFileSync(file, 'utf8'), 'the old transcript');
    assert.deepEqual(fs.readdirSync(out), ['room.txt']);

    await session.execute(DOWNLOAD, ['second new transcript', 'room.txt']);
    await waitForDialogs(session, 'save');
    await session.answerHostDialog(true, file);
    await waitForDialogs(session, 'question');
    await session.answerHostDialog(true); // replace
    await waitForFile(file, 'second new transcript');
    assert.deepEqual(fs.readdirSync(out), ['room.txt']);
  });
});

test('a sandboxed frame cannot download, by data: or by its own blob', async () => {
  await withApp(async ({ session, home }) => {
    await openPage(session, '/');
    await session.execute(`const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.srcdoc = '<a id="d" download="d.txt" href="data:text/plain,from-frame">d</a><script>' +
        'document.getElementById("d").click();' +
        'const a = document.createElement("a");' +
        'a.href = URL.createObjectURL(new Blob(["from-frame-blob"]));' +
        'a.download = "b.txt"; a.click();<\\/script>';
      document.body.appendChild(f);`);
    await sleep(2000);
    assert.deepEqual(await session.hostDialogs(), []);
    const found = [];
    const walk = (d) => {
      for (const e of fs.readdirSync(d, { withFileTypes: true })) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) walk(p);
        else if (/^(d|b)\.txt$/.test(e.name)) found.push(p);
      }
    };
    walk(home);
    assert.deepEqual(found, []);
  });
});
