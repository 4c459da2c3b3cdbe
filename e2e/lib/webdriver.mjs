// A small W3C WebDriver client over plain HTTP: just the endpoints our tests
// use, with errors thrown as WebDriverError carrying the protocol's code.
import http from 'node:http';

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error}: ${message}`);
    this.status = status;
    this.error = error;
  }
}

// Every request has a deadline: a driver or app that hangs fails the test
// instead of holding the whole run.
export function request(port, method, path, body, timeoutMs = 60000) {
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path,
        headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {},
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          let json;
          try {
            json = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
          } catch (e) {
            reject(new Error(`bad WebDriver answer to ${method} ${path}: ${e.message}`));
            return;
          }
          const value = json.value;
          if (res.statusCode >= 400) {
            reject(new WebDriverError(res.statusCode, value?.error ?? 'unknown error', value?.message ?? ''));
          } else {
            resolve(value);
          }
        });
      },
    );
    req.on('error', reject);
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`WebDriver ${method} ${path} timed out`)));
    if (data) req.write(data);
    req.end();
  });
}

const REPAINT_SOON = `
  const pixel = document.createElement('div');
  pixel.setAttribute('aria-hidden', 'true');
  pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background:rgba(0,0,0,0)';
  document.documentElement.append(pixel);
  let n = 0;
  const flip = setInterval(() => {
    pixel.style.background = n++ % 2 ? 'rgba(0,0,0,0)' : 'rgba(0,0,1,0)';
    if (n > 60) { clearInterval(flip); pixel.remove(); }
  }, 16);`;

export class Session {
  constructor(port, id) {
    this.port = port;
    this.id = id;
  }
  cmd(method, path, body) {
    return request(this.port, method, `/session/${this.id}${path}`, body);
  }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  // `script` is a function body; `args` arrive as `arguments`.
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  // The last argument of an asynchronous script is its completion callback.
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }
  alertText() { return this.cmd('GET', '/alert/text'); }
  sendAlertText(text) { return this.cmd('POST', '/alert/text', { text }); }
  acceptAlert() { return this.cmd('POST', '/alert/accept', {}); }
  dismissAlert() { return this.cmd('POST', '/alert/dismiss', {}); }
  // WebKit answers a screenshot after the page's next paint. Painting straight into the
  // window (the app does so without a GPU), an idle page may never paint again, so the
  // request would hang: for a moment a transparent pixel changes its (transparent) colour,
  // which paints and shows nothing.
  async screenshot() {
    await this.execute(REPAINT_SOON).catch(() => {});
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }
  setTimeouts(t) { return this.cmd('POST', '/timeouts', t); }
  close() { return request(this.port, 'DELETE', `/session/${this.id}`); }

  // Resolves with the page's answer to core.invoke as {value} or {error,
  // type}, so tests can tell a bare string rejection from an Error.
  invoke(command, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__OSTRILON__.core.invoke(arguments[0], arguments[1]).then(
         (value) => done({ value }),
         (error) => done({ error: typeof error === 'string' ? error : String(error), type: typeof error }));`,
      [command, args],
    );
  }

  // The host's own dialogs (the page's alert, the dialog plugin's messages,
  // the save dialog of a download and its question before replacing a file)
  // through the e2e build's hook: [{kind, text}], oldest first, where kind is
  // 'message', 'question' or 'save' (with the proposed `name` and `folder`).
  async hostDialogs() {
    const r = await this.invoke('automation:dialogs', {});
    if (!('value' in r)) throw new Error(`automation:dialogs: ${r.error}`);
    return r.value;
  }
  // Answers the oldest open host dialog: OK, yes or replace, else closed, no
  // or cancel; a save dialog accepted with `path` saves there.
  async answerHostDialog(accept, path) {
    const r = await this.invoke('automation:answer_dialog', path === undefined ? { accept } : { accept, path });
    if (!('value' in r)) throw new Error(`automation:answer_dialog: ${r.error}`);
  }

  // The text on the desktop's clipboard, or null.
  async hostClipboard() {
    const r = await this.invoke('automation:clipboard', {});
    if (!('value' in r)) throw new Error(`automation:clipboard: ${r.error}`);
    return r.value;
  }

  // Polls `script` (a function body returning a value) until it returns a
  // truthy value or the time is up; returns the last value.
  async waitFor(script, { timeout = 10000, interval = 100, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.execute(script, args);
      } catch (e) {
        last = undefined;  // a page in the middle of loading
      }
      if (last || Date.now() > end) return last;
      await new Promise((r) => setTimeout(r, interval));
    }
  }
}
