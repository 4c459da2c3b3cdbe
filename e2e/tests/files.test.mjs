// The file workspace of the chat page in the real app: the explorer over the workspace folder on
// disk, editing and saving, the code tools, importing through the file chooser, the sandboxed
// HTML preview (which reaches nothing outside itself), and closing a tab with unsaved edits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startServer } from '../lib/http-server.mjs';
import { homeWithRecordingHandler, removeDir, saveScreenshot } from '../lib/app.mjs';
import { FIRST_RUN_ACCEPTED, openExplorer, withChatApp } from '../lib/chat.mjs';

const WS = '/home/user/workspace';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64');

// A screenshot once the page has painted what the test just did.
async function shot(session, name) {
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200)));`);
  return saveScreenshot(session, name);
}

async function find(session, xpath, { timeout = 10000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const found = await session.cmd('POST', '/element', { using: 'xpath', value: xpath });
      if (!found?.[ELEMENT]) throw new Error('odd answer ' + JSON.stringify(found));
      return found[ELEMENT];
    } catch (e) {
      if (Date.now() > end) throw new Error(`no element ${xpath}: ${e.message ?? e.error}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}
const EXPLORER_TAB = "//nav[@aria-label='Workspace tabs']/button[1]";
const button = (label) => `//button[normalize-space()='${label}' or @aria-label='${label}']`;
async function click(session, xpath) {
  const id = await find(session, xpath);
  await session.cmd('POST', `/element/${id}/click`, {});
}
async function type(session, xpath, text) {
  const id = await find(session, xpath);
  await session.cmd('POST', `/element/${id}/value`, { text });
}
const pageText = (session) => session.execute('return document.body.innerText');
async function waitText(session, text, timeout = 10000) {
  const ok = await session.waitFor('return document.body.innerText.includes(arguments[0])', { args: [text], timeout });
  assert.ok(ok, `the page never showed ${JSON.stringify(text)}; it shows:\n${await pageText(session)}`);
}

// The chat page (first-run notice accepted, the fake chat service answering) with the
// workspace folder mounted.
function withWorkspace(fn, app = {}) {
  return withChatApp(fn, { storage: FIRST_RUN_ACCEPTED, app });
}

async function openFromExplorer(session, ...names) {
  for (const name of names) await click(session, `//button[contains(@class,'explorer-name')][span[normalize-space()='${name}']]`);
}

async function setTheme(session, theme) {
  await session.execute(`const s = JSON.parse(localStorage.getItem('ostrilon_settings') || '{}');
    s.theme = arguments[0]; localStorage.setItem('ostrilon_settings', JSON.stringify(s));`, [theme]);
}

function seed(workspace) {
  fs.writeFileSync(path.join(workspace, 'notes.txt'), 'first line\n');
  fs.writeFileSync(path.join(workspace, 'broken.js'), 'const x = ;\n');
  fs.writeFileSync(path.join(workspace, 'messy.js'), 'const  a={b:1,\nc:2}\n');
  fs.mkdirSync(path.join(workspace, 'site'));
  fs.writeFileSync(path.join(workspace, 'site/style.css'), 'body { background: rgb(10, 120, 200); }\nh1 { background: url(dot.png); }\n');
  fs.writeFileSync(path.join(workspace, 'site/app.js'), "document.getElementById('out').textContent = 'script ran';\n");
  fs.writeFileSync(path.join(workspace, 'site/dot.png'), PNG);
  fs.writeFileSync(path.join(workspace, 'site/index.html'),
    '<!doctype html>\n<html><head><title>Site</title><link rel="stylesheet" href="style.css"></head>\n' +
    '<body><h1>Local site</h1><p id="out">script did not run</p><img id="pic" src="dot.png" width="40" height="40">\n' +
    '<script src="app.js"></script></body></html>\n');
}

test('open, edit and save a workspace file; check and format; screenshots in both themes and sizes', async () => {
  await withWorkspace(async ({ session, workspace }) => {
    seed(workspace);
    await session.setWindowRect({ width: 900, height: 700 });
    await openExplorer(session);
    await waitText(session, 'notes.txt');
    await shot(session, 'files-explorer-dark-900x700.png');
    await click(session, button('Windows XP theme'));
    await click(session, button('▦ Collection'));
    await shot(session, 'files-explorer-retro-900x700.png');
    await click(session, button('☷ List / tree'));
    await shot(session, 'files-explorer-retro-list-900x700.png');
    await click(session, button('Windows XP theme'));

    await openFromExplorer(session, 'notes.txt');
    await waitText(session, 'first line');
    await click(session, button('Edit'));
    await type(session, "//textarea[@aria-label='Edit file contents']", 'added by typing');
    await waitText(session, 'Unsaved changes');
    // Control-S in the editor saves.
    await type(session, "//textarea[@aria-label='Edit file contents']", '\uE009s\uE000');
    await session.waitFor('return document.body.innerText.includes("Saved ·")');
    assert.equal(fs.readFileSync(path.join(workspace, 'notes.txt'), 'utf8'), 'first line\nadded by typing');
    await shot(session, 'files-editor-dark-900x700.png');

    await click(session, EXPLORER_TAB);
    await openFromExplorer(session, 'broken.js');
    await click(session, button('More file actions'));
    await click(session, button('Check syntax'));
    await waitText(session, 'error: JavaScript');
    const diagnostic = await session.execute("return document.querySelector('pre[role=status]').textContent");
    assert.match(diagnostic, /broken\.js:1:\d+: error: JavaScript/);
    await shot(session, 'files-check-dark-900x700.png');

    await click(session, EXPLORER_TAB);
    await openFromExplorer(session, 'messy.js');
    await click(session, button('More file actions'));
    await click(session, button('Format'));
    await waitText(session, 'Formatted draft. Save to write it to the filesystem.', 20000);
    await click(session, button('Save'));
    await session.waitFor('return document.body.innerText.includes("Saved ·")');
    assert.equal(fs.readFileSync(path.join(workspace, 'messy.js'), 'utf8'), 'const a = { b: 1, c: 2 };\n');

    await setTheme(session, 'light');
    await session.execute('location.reload()');
    await openExplorer(session);
    await openFromExplorer(session, 'messy.js');
    await waitText(session, 'const a');
    await shot(session, 'files-source-light-900x700.png');
    await session.setWindowRect({ width: 500, height: 400 });
    await new Promise((r) => setTimeout(r, 300));
    await shot(session, 'files-source-light-500x400.png');
    await click(session, button('Open workspace tabs'));
    await new Promise((r) => setTimeout(r, 300));
    await shot(session, 'files-drawer-light-500x400.png');
    await setTheme(session, 'dark');
    await session.execute('location.reload()');
    await openExplorer(session);
    await shot(session, 'files-explorer-dark-500x400.png');
  });
});

test('import a text file and a picture through the chooser; the picture shows from the mount', async () => {
  const picks = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrilon-picks-'));
  try {
    fs.writeFileSync(path.join(picks, 'hello.md'), '\uFEFF# Hello\n');
    fs.writeFileSync(path.join(picks, 'photo.png'), PNG);
    fs.writeFileSync(path.join(picks, 'notes.txt'), 'would overwrite\n');
    await withWorkspace(async ({ session, workspace }) => {
      seed(workspace);
      await session.setWindowRect({ width: 900, height: 700 });
      await openExplorer(session);
      const chooser = "//input[@aria-label='Import files']";
      await type(session, chooser, path.join(picks, 'hello.md'));
      // One imported file opens in its tab.
      await waitText(session, '# Hello');
      assert.equal(fs.readFileSync(path.join(workspace, 'hello.md'), 'utf8'), '# Hello\n');

      await click(session, EXPLORER_TAB);
      await type(session, chooser, path.join(picks, 'notes.txt'));
      await waitText(session, 'notes.txt: duplicate, invalid, or already exists; nothing imported.');
      assert.equal(fs.readFileSync(path.join(workspace, 'notes.txt'), 'utf8'), 'first line\n');

      await type(session, chooser, path.join(picks, 'photo.png'));
      await session.waitFor(`return !!document.querySelector('img[alt="photo.png"]') &&
        document.querySelector('img[alt="photo.png"]').naturalWidth === 1`);
      assert.deepEqual(fs.readFileSync(path.join(workspace, 'photo.png')), PNG);
      const src = await session.execute('return document.querySelector(\'img[alt="photo.png"]\').src');
      assert.match(src, /^blob:/);
      await shot(session, 'files-image-dark-900x700.png');
    });
  } finally {
    fs.rmSync(picks, { recursive: true, force: true });
  }
});

test('the HTML preview inlines its local style sheet, script and picture', async () => {
  await withWorkspace(async ({ session, workspace }) => {
    seed(workspace);
    await session.setWindowRect({ width: 900, height: 700 });
    await openExplorer(session);
    await openFromExplorer(session, 'site', 'index.html');
    const frame = await find(session, "//iframe[@title='Web preview index.html']");
    assert.equal(await session.execute("return document.querySelector('iframe').getAttribute('sandbox')"), 'allow-scripts');
    await session.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
    const seen = await session.waitFor(`const img = document.getElementById('pic');
      return document.getElementById('out').textContent === 'script ran' && img.complete && img.naturalWidth === 1 &&
        [getComputedStyle(document.body).backgroundColor, document.getElementById('out').textContent]`);
    assert.deepEqual(seen, ['rgb(10, 120, 200)', 'script ran']);
    await session.cmd('POST', '/frame', { id: null });
    await shot(session, 'files-html-preview-dark-900x700.png');
  });
});

test('a preview page reaches nothing outside its frame', async () => {
  const server = await startServer(() => ({ status: 200, body: 'reached' }));
  try {
    await withWorkspace(async ({ session, workspace }) => {
      const origin = `http://127.0.0.1:${server.port}`;
      fs.writeFileSync(path.join(workspace, 'evil.html'), `<!doctype html>
<html><head><title>Evil</title></head><body><p id="log">start</p>
<form id="f" method="post" action="${origin}/form"><input name="a" value="1"></form>
<a id="link" href="${origin}/link">link</a>
<script>
  const log = (t) => { document.getElementById('log').textContent += ' ' + t; };
  try { log(typeof window.__OSTRILON__ + '/' + typeof window.webkit); } catch (e) { log('probe:' + e.name); }
  fetch('${origin}/fetch').then(() => log('fetch:ok'), () => log('fetch:blocked'));
  try { top.location = '${origin}/top'; log('top:set'); } catch (e) { log('top:' + e.name); }
  try { log('open:' + String(window.open('${origin}/open'))); } catch (e) { log('open:' + e.name); }
  try { document.getElementById('f').submit(); log('form:sent'); } catch (e) { log('form:' + e.name); }
  try { localStorage.getItem('x'); log('storage:ok'); } catch (e) { log('storage:' + e.name); }
  try { parent.document.title; log('parent:ok'); } catch (e) { log('parent:' + e.name); }
  setTimeout(() => { location.href = '${origin}/self'; }, 300);
  setTimeout(() => { document.getElementById('link').click(); }, 600);
</script></body></html>
`);
      await openExplorer(session);
      const before = await session.execute('return location.href');
      await openFromExplorer(session, 'evil.html');
      await find(session, "//iframe[@title='Web preview evil.html']");
      await new Promise((r) => setTimeout(r, 2500));
      assert.deepEqual(server.requests.map((r) => r.url), []);
      assert.equal(await session.execute('return location.href'), before);
      const frame = await find(session, "//iframe[@title='Web preview evil.html']");
      await session.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
      const log = await session.execute("return document.getElementById('log') && document.getElementById('log').textContent");
      await session.cmd('POST', '/frame', { id: null });
      // The frame stayed on its own document and none of its attempts got through.
      assert.ok(log && log.startsWith('start undefined/'), String(log));
      assert.doesNotMatch(log, /fetch:ok|storage:ok|parent:ok|open:\[object/);
      await shot(session, 'files-sandbox-dark-900x700.png');
    });
  } finally {
    await server.close();
  }
});

test('nothing in a preview reaches the desktop, not even on the user\'s own clicks', async () => {
  const { home, opened } = homeWithRecordingHandler();
  try {
    await withWorkspace(async ({ session, workspace }) => {
      // Each target does its trick on a real click, which WebKit counts as a user gesture.
      fs.writeFileSync(path.join(workspace, 'clicker.html'), `<!doctype html>
<html><head><title>Clicker</title><style>h1,h2,h3,p,button,a{display:block;font-size:20px;margin:4px}</style></head><body>
<a id="a" href="https://example.com/auto">auto</a>
<a id="b" href="https://example.com/blank" target="_blank">blank</a>
<h1 id="loc">location</h1>
<h2 id="top">top location</h2>
<h3 id="open">window.open</h3>
<form id="ftop" action="https://example.com/form-top" target="_top"><button id="stop">form top</button></form>
<form id="fblank" action="https://example.com/form-blank" target="_blank"><button id="sblank">form blank</button></form>
<a id="ublank" href="https://example.com/user-blank" target="_blank">the user's own new-window link</a>
<a id="c" href="https://example.com/user">the user's own link</a>
<script>
  setTimeout(() => { document.getElementById('a').click(); document.getElementById('b').click(); }, 200);
  const on = (id, f) => document.getElementById(id).addEventListener('click', f);
  on('loc', () => { location.href = 'https://example.com/leak?d=location'; });
  on('top', () => { try { top.location = 'https://example.com/leak?d=top'; } catch (e) {} });
  on('open', () => { window.open('https://example.com/leak?d=open'); });
</script></body></html>
`);
      await openExplorer(session);
      const before = await session.execute('return location.href');
      await openFromExplorer(session, 'clicker.html');
      const frame = await find(session, "//iframe[@title='Web preview clicker.html']");
      await new Promise((r) => setTimeout(r, 1000));
      await session.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
      for (const id of ['loc', 'top', 'open', 'stop', 'sblank', 'ublank', 'c']) {
        // A click that navigated the frame away would leave the next one nothing to find.
        await click(session, `//*[@id='${id}']`);
      }
      await session.cmd('POST', '/frame', { id: null });
      await new Promise((r) => setTimeout(r, 2500));
      assert.deepEqual(opened(), []);
      assert.equal(await session.execute('return location.href'), before);
    }, { home });
  } finally {
    removeDir(home);
  }
});

test('closing a tab with unsaved edits asks first, and both answers do what they say', async () => {
  await withWorkspace(async ({ session, workspace }) => {
    seed(workspace);
    await session.setWindowRect({ width: 900, height: 700 });
    await openExplorer(session);
    await openFromExplorer(session, 'notes.txt');
    await click(session, button('Edit'));
    await type(session, "//textarea[@aria-label='Edit file contents']", 'draft one');
    await click(session, button(`Close preview ${WS}/notes.txt`));
    await waitText(session, 'Save changes to notes.txt?');
    await shot(session, 'files-close-dialog-dark-900x700.png');
    await click(session, button('Cancel'));
    assert.equal(await session.execute("return document.querySelector('textarea').value"), 'first line\ndraft one');

    await click(session, button(`Close preview ${WS}/notes.txt`));
    await click(session, button('Discard changes'));
    await session.waitFor("return !document.querySelector('[role=dialog]')");
    assert.equal(await session.execute(`return [...document.querySelectorAll('nav[aria-label="Workspace tabs"] button')]
      .some((b) => b.title === arguments[0])`, [`${WS}/notes.txt`]), false);
    assert.equal(fs.readFileSync(path.join(workspace, 'notes.txt'), 'utf8'), 'first line\n');

    await openFromExplorer(session, 'notes.txt');
    await click(session, button('Edit'));
    await type(session, "//textarea[@aria-label='Edit file contents']", 'draft two');
    await click(session, button(`Close preview ${WS}/notes.txt`));
    await click(session, button('Save and close'));
    await session.waitFor("return !document.querySelector('[role=dialog]')");
    assert.equal(fs.readFileSync(path.join(workspace, 'notes.txt'), 'utf8'), 'first line\ndraft two');
  });
});

test('a folder of 3,000 files and a long source file scroll through whole', async () => {
  await withWorkspace(async ({ session, workspace }) => {
    const many = path.join(workspace, 'many');
    fs.mkdirSync(many);
    for (let i = 0; i < 3000; i++) fs.writeFileSync(path.join(many, `f${String(i).padStart(4, '0')}.txt`), 'x');
    // 1,500 lines, under the highlighting limit; a block comment runs over line 1,000.
    const lines = Array.from({ length: 1500 }, (_, i) => (i === 998 ? '/* one comment' : i === 1000 ? 'over lines */' : `let v${i} = ${i};`));
    fs.writeFileSync(path.join(workspace, 'long.js'), lines.join('\n') + '\n');
    await session.setWindowRect({ width: 900, height: 700 });
    await openExplorer(session);
    await openFromExplorer(session, 'many');
    await waitText(session, '3000 items');
    const rows = () => session.execute("return document.querySelectorAll('.explorer-tree > li').length");
    assert.ok((await rows()) < 200, `the explorer rendered ${await rows()} rows`);

    // Scrolled to its end, the list shows its last entries; Tab from a row reaches the next one.
    await session.execute("const b = document.querySelector('.explorer-browser'); b.scrollTop = b.scrollHeight;");
    await waitText(session, 'f2999.txt');
    await session.execute("const b = document.querySelector('.explorer-browser'); b.scrollTop = b.scrollHeight / 2;");
    await waitText(session, 'f1500.txt');
    await shot(session, 'files-explorer-3000-middle-dark-900x700.png');
    const focusNext = `const names = [...document.querySelectorAll('button.explorer-name')];
      const at = names.findIndex((b) => b.textContent.trim().endsWith('f1500.txt'));
      names[at].focus();
      return names[at + 1].textContent.trim();`;
    const next = await session.execute(focusNext);
    await session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }] });
    assert.equal(await session.execute("return document.activeElement.textContent.trim()"), next);

    await click(session, button('▦ Collection'));
    await session.execute("const b = document.querySelector('.explorer-browser'); b.scrollTop = b.scrollHeight;");
    await waitText(session, 'f2999.txt');
    const tiles = await session.execute("return document.querySelectorAll('.explorer-tile').length");
    assert.ok(tiles < 400, `the explorer rendered ${tiles} tiles`);
    await shot(session, 'files-explorer-3000-tiles-end-dark-900x700.png');
    await click(session, button('☷ List / tree'));

    await click(session, button('↑ Up'));
    await openFromExplorer(session, 'long.js');
    await waitText(session, 'let v0 = 0;');
    // Scrolled to the comment and to the end, the lines there are shown and highlighted.
    await session.execute("const pre = document.querySelector('pre[aria-label=\"File contents\"]'); pre.scrollTop = pre.scrollHeight * 990 / 1500;");
    await session.waitFor(`return [...document.querySelectorAll('pre .token.comment')].map((c) => c.textContent).join('') === '/* one comment\\nlet v999 = 999;\\nover lines */'`);
    await shot(session, 'files-source-long-comment-dark-900x700.png');
    await session.execute("const pre = document.querySelector('pre[aria-label=\"File contents\"]'); pre.scrollTop = pre.scrollHeight;");
    await waitText(session, 'let v1499 = 1499;');
    assert.equal(await session.execute("return document.querySelector('pre[aria-label=\"File contents\"]').textContent"), lines.join('\n') + '\n');
    assert.ok(await session.execute("return [...document.querySelectorAll('pre .token.number')].some((n) => n.textContent === '1499')"));
    // Selected whole, as a user copies it, the view gives back the file's lines as they are.
    const selected = await session.execute(`const pre = document.querySelector('pre[aria-label="File contents"]');
      const range = document.createRange(); range.selectNodeContents(pre);
      const s = getSelection(); s.removeAllRanges(); s.addRange(range);
      return { selection: s.toString(), innerText: pre.innerText };`);
    assert.equal(selected.selection.replace(/\n$/, ''), lines.join('\n'));
  });
});
