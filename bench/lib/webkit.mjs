// Runs a bundled benchmark inside the web engine the application uses (WebKitGTK, through
// WebKitWebDriver driving MiniBrowser under a private Xvfb), served from a loopback address,
// and answers what the page script returned. Rejects when the engine is unavailable here.
//
//   import { runInWebKit } from "../lib/webkit.mjs";
//   const text = await runInWebKit({ bundle, title: "shell bench", script, args: [options] });
//
// `script` is the body of a WebDriver "execute async" script: the page has loaded the bundle
// with a <script> tag, the arguments are `args`, and the last argument is the callback to call
// with the (JSON-able) answer.
//
// A page built into a directory (a module script with worker chunks) is served with `root` in
// place of `bundle`; such a page sets itself up after load, so `ready` names an expression that
// turns true once it has, and the script waits for it.

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";

export const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function startXvfb(children) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10_000);
    xvfb.on("error", (err) => reject(err));
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(":" + text.trim());
      }
    });
    xvfb.on("exit", () => reject(new Error("Xvfb exited")));
  });
}

async function wd(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(answer).slice(0, 300)}`);
  return answer.value;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// One bundle behind a generated page.
function serveBundle(bundle, title) {
  return (req, res) => {
    if (req.url === "/bench.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(bundle);
    } else {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(`<!doctype html><meta charset="utf-8"><title>${title}</title><script src="/bench.js"></script>`);
    }
  };
}

// The files of a built page, never anything outside its directory.
function serveDirectory(dir) {
  const root = path.resolve(dir);
  return (req, res) => {
    const wanted = path.normalize(path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    const file = wanted === root + path.sep || wanted === root ? path.join(root, "index.html") : wanted;
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
  };
}

export async function runInWebKit({ bundle, root, title = "bench", ready, script, args = [], timeoutMs = 600_000 }) {
  if (!fs.existsSync(MINIBROWSER)) throw new Error("MiniBrowser not installed");
  const children = [];
  const page = http.createServer(root === undefined ? serveBundle(bundle, title) : serveDirectory(root));
  let base;
  let id;
  try {
    await new Promise((resolve) => page.listen(0, "127.0.0.1", resolve));
    const pagePort = page.address().port;
    const display = await startXvfb(children);
    const driverPort = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], {
      stdio: "ignore",
      env: { ...process.env, DISPLAY: display },
    });
    children.push(driver);
    base = `http://127.0.0.1:${driverPort}`;
    for (let i = 0; ; i++) {
      try {
        await fetch(base + "/status");
        break;
      } catch {
        if (i > 100) throw new Error("WebKitWebDriver did not start");
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
    const session = await wd(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } },
      },
    });
    id = session.sessionId;
    await wd(base, "POST", `/session/${id}/timeouts`, { script: timeoutMs });
    await wd(base, "POST", `/session/${id}/url`, { url: `http://127.0.0.1:${pagePort}/` });
    for (let i = 0; ready !== undefined; i++) {
      if (await wd(base, "POST", `/session/${id}/execute/sync`, { script: `return Boolean(${ready});`, args: [] })) break;
      if (i > 100) throw new Error("benchmark page did not load");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return await wd(base, "POST", `/session/${id}/execute/async`, { script, args });
  } finally {
    if (id) await wd(base, "DELETE", `/session/${id}`).catch(() => {});
    page.close();
    for (const child of children) {
      try {
        child.kill("SIGTERM");
      } catch {}
    }
  }
}

// The command-line form the benches' runners share: prints the answer and exits 0, or prints
// why the engine could not run and exits 1 (the run scripts fall back on that).
export async function printFromWebKit(options) {
  try {
    process.stdout.write((await runInWebKit(options)) + "\n");
    process.exit(0);
  } catch (error) {
    process.stderr.write(String(error?.message ?? error) + "\n");
    process.exit(1);
  }
}
