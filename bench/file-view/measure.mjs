// In the e2e app, in the chat page's file workspace: each figure is the time from the user's action to
// the frame that shows its result, against the page doing the plainest work for the same data
// (a textContent assignment, a plain textarea, a plain list, reading the same files).
// Alternating rounds, medians.
import { FIRST_RUN_ACCEPTED, openExplorer, withChatApp } from '../../e2e/lib/chat.mjs';
import { benchRounds } from '../lib/rounds.mjs';
import { budgetLine, ratioLine } from '../lib/report.mjs';

const rounds = benchRounds('FILE_VIEW_ROUNDS', 5);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

// Page-side helpers, installed once as window.__fileBench.
const HELPERS = `
  const { vfs, documents, loadPreviewBuilder } = window.__OSTRILON_FILES_DEBUG__;
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (test, what) => {
    const end = performance.now() + 20000;
    while (!test()) {
      if (performance.now() > end) throw new Error('waited too long for ' + what);
      await new Promise((r) => setTimeout(r, 4));
    }
    await frame();
  };
  const row = (name) => [...document.querySelectorAll('button.explorer-name')].find((b) => b.textContent.trim().endsWith(name));
  const explorer = () => document.querySelector('nav[aria-label="Workspace tabs"] button').click();
  const goTo = async (...names) => {
    explorer();
    await until(() => document.querySelector('nav[aria-label="Folder path"] button'), 'the explorer');
    document.querySelector('nav[aria-label="Folder path"] button').click();
    for (const name of names) { await until(() => row(name), name); row(name).click(); }
  };
  const sandbox = document.createElement('div');
  sandbox.className = 'bench-sandbox';
  Object.assign(sandbox.style, { position: 'fixed', left: '0', top: '0', width: '600px', height: '500px', overflow: 'auto', opacity: '0.01' });
  document.body.append(sandbox);
  const line = 'const value = compute(alpha, beta) + 42; // a comment\\n';
  const make = (n) => line.repeat(Math.ceil(n / line.length)).slice(0, n);
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  const BENCH = '/home/user/workspace/bench';
  // Big files go to the workspace folder on disk: the local tree lives in local storage.
  const put = async (path, text) => { const w = await vfs.writeAsync(path, text, { createParents: false }); if (w.error) throw new Error(w.error); };
  window.__fileBench = {
    // Opening a file from the explorer until its source view is painted.
    async open(name, size) {
      if (!vfs.exists(BENCH)) await vfs.mkdirAsync(BENCH);
      await put(BENCH + '/' + name, make(size));
      await goTo('home', 'user', 'workspace', 'bench');
      await until(() => row(name), name);
      const t = performance.now();
      row(name).click();
      await until(() => { const pre = document.querySelector('pre[aria-label="File contents"]');
        return pre && pre.textContent.length > 0 && document.querySelector('section[aria-label="Preview ' + name + '"]'); }, 'the source view');
      return performance.now() - t;
    },
    async plainText(size) {
      const text = make(size);
      const pre = document.createElement('pre');
      sandbox.replaceChildren(pre);
      const t = performance.now();
      pre.textContent = text.slice(0, 200000);
      await frame();
      return performance.now() - t;
    },
    async startTyping() {
      await put(BENCH + '/huge.txt', make(2000000));
      await goTo('home', 'user', 'workspace', 'bench');
      await until(() => row('huge.txt'), 'huge.txt');
      row('huge.txt').click();
      const edit = () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Edit' && !b.disabled);
      await until(edit, 'the Edit button');
      edit().click();
      await until(() => document.querySelector('textarea[aria-label="Edit file contents"]'), 'the editor');
      const plain = document.createElement('textarea');
      plain.value = make(2000000);
      sandbox.replaceChildren(plain);
    },
    async type(which, i) {
      const el = which === 'ours' ? document.querySelector('textarea[aria-label="Edit file contents"]') : sandbox.querySelector('textarea');
      const next = el.value + String.fromCharCode(97 + (i % 26));
      const t = performance.now();
      setter.call(el, next);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      return performance.now() - t;
    },
    makeFolder() {
      vfs.mkdir('/tmp/many');
      const batch = vfs.beginBatch();
      batch.run(() => { for (let i = 0; i < 10000; i++) vfs.write('/tmp/many/f' + String(i).padStart(5, '0') + '.txt', 'x'); });
      batch.end();
    },
    async folder() {
      await goTo('tmp');
      await until(() => row('many'), 'many');
      const t = performance.now();
      row('many').click();
      await until(() => document.body.innerText.includes('10000 items'), 'the listing');
      return performance.now() - t;
    },
    async plainList() {
      const t = performance.now();
      const ul = document.createElement('ul');
      for (let i = 0; i < 10000; i++) { const li = document.createElement('li'); li.textContent = 'f' + i + '.txt 1 chars'; ul.append(li); }
      sandbox.replaceChildren(ul);
      await frame();
      return performance.now() - t;
    },
    async makeSite() {
      let html = '<!doctype html><html><head><title>b</title>';
      for (let i = 0; i < 25; i++) { vfs.write('/home/user/site/s' + i + '.css', ('p.c' + i + ' { color: red; }\\n').repeat(200)); html += '<link rel="stylesheet" href="s' + i + '.css">'; }
      html += '</head><body>';
      for (let i = 0; i < 25; i++) { vfs.write('/home/user/site/j' + i + '.js', ('console.log(' + i + ');\\n').repeat(200)); html += '<script src="j' + i + '.js"></script>'; }
      this.html = html + '</body></html>';
      this.builder = (await loadPreviewBuilder()).buildPreviewDocument;
      await this.build();
    },
    async build() {
      const t = performance.now();
      const out = await this.builder('/home/user/site/index.html', this.html);
      if (out.error || out.warnings.length) throw new Error('preview: ' + JSON.stringify(out.error || out.warnings));
      return performance.now() - t;
    },
    async readSite() {
      const t = performance.now();
      for (let i = 0; i < 25; i++) {
        await documents.read('/home/user/site/s' + i + '.css');
        await documents.read('/home/user/site/j' + i + '.js');
      }
      return performance.now() - t;
    },
  };`;

async function call(session, expression, args = []) {
  if (process.env.FILE_VIEW_TRACE) console.log('file-view: ' + expression);
  const answer = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => ${expression}).then((value) => done({ value }), (e) => done({ failure: String(e && e.stack || e) }));`,
    args);
  if (!answer || answer.failure) throw new Error(`${expression}: ${answer && answer.failure}`);
  return answer.value;
}

await withChatApp(async ({ session }) => {
  await session.setTimeouts({ script: 120000 });
  await session.setWindowRect({ width: 900, height: 700 });
  if (!(await session.waitFor('return !!window.__OSTRILON_FILES_DEBUG__', { timeout: 15000 }))) throw new Error('no debug tools');
  await openExplorer(session);
  await session.execute(HELPERS);
  const figures = {};
  const pair = async (key, ours, ref, r) => {
    figures[key] ??= [[], []];
    if (r % 2) { figures[key][1].push(await ref()); figures[key][0].push(await ours()); }
    else { figures[key][0].push(await ours()); figures[key][1].push(await ref()); }
  };
  const b = (expr, args) => () => call(session, 'window.__fileBench.' + expr, args);
  for (let r = 0; r < rounds; r++) {
    await pair('open1mb', b('open(arguments[0], 1000000)', [`big${r}.js`]), b('plainText(1000000)'), r);
    await pair('highlight50k', b('open(arguments[0], 50000)', [`mid${r}.js`]), b('plainText(50000)'), r);
  }
  await call(session, 'window.__fileBench.startTyping()');
  for (let i = 0; i < rounds * 3; i++) await pair('typing2m', b('type("ours", arguments[0])', [i]), b('type("plain", arguments[0])', [i]), i);
  await call(session, 'window.__fileBench.makeFolder()');
  for (let r = 0; r < rounds; r++) await pair('folder10k', b('folder()'), b('plainList()'), r);
  await call(session, 'window.__fileBench.makeSite()');
  for (let r = 0; r < rounds; r++) await pair('preview50', b('build()'), b('readSite()'), r);

  // Goals: the view on screen within 150 ms (open, highlight), at most 1.5 times the plain
  // textarea (typing), 200 ms (the folder, the preview build).
  // A ratio goal bounds the line against its reference; a budget in milliseconds gets a line
  // of its own against that budget (bench/README.md), the reference then shown beside it.
  const goals = {
    open1mb: ['file-view-open-1mb', { budget: 150 }],
    highlight50k: ['file-view-highlight-50k', { budget: 150 }],
    typing2m: ['file-view-typing-2m', { ratio: 1.5 }],
    folder10k: ['file-view-folder-10k', { budget: 200 }],
    preview50: ['file-view-preview-50', { budget: 200 }],
  };
  const lines = [];
  for (const [key, [name, goal]] of Object.entries(goals)) {
    const [ours, ref] = figures[key].map(median);
    console.log(`file-view: ${key} ours ${figures[key][0].map((t) => t.toFixed(0)).join(' ')} ms; ref ${figures[key][1].map((t) => t.toFixed(0)).join(' ')} ms`);
    if (goal.ratio !== undefined) lines.push(ratioLine(name, ours, ref, 'ms', goal.ratio));
    else {
      console.log(`# ${name}: ${ours.toFixed(1)} ms against ${ref.toFixed(1)} ms for the reference`);
      lines.push(budgetLine(`${name}-budget`, ours, goal.budget, 'ms'));
    }
  }
  for (const line of lines) console.log(line);
}, { storage: FIRST_RUN_ACCEPTED });
