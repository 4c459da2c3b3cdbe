// Runs the built benchmark page in the web engine the application uses (WebKitGTK: MiniBrowser
// driven by WebKitWebDriver under a private Xvfb), served from a loopback address. Prints the
// page's JSON answer; exits non-zero when the engine cannot run here.
// Usage: node webkit.mjs PAGE_DIR ROUNDS

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";

const [pageDir, rounds] = process.argv.slice(2);
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const children = [];

function cleanup() {
  for (const child of children) {
    try {
      child.kill("SIGTERM");
    } catch {}
  }
}
process.on("exit", cleanup);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  return new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(":" + text.trim());
    });
    xvfb.on("exit", () => reject(new Error("Xvfb exited")));
    setTimeout(() => reject(new Error("Xvfb did not start")), 10_000);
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

async function main() {
  if (!fs.existsSync(MINIBROWSER)) throw new Error("MiniBrowser not installed");
  const root = path.resolve(pageDir);
  const page = http.createServer((req, res) => {
    const wanted = path.normalize(path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    const file = wanted === root + path.sep || wanted === root ? path.join(root, "index.html") : wanted;
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => page.listen(0, "127.0.0.1", resolve));

  const display = await startXvfb();
  const driverPort = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], { stdio: "ignore", env: { ...process.env, DISPLAY: display } });
  children.push(driver);
  const base = `http://127.0.0.1:${driverPort}`;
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
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
  });
  const id = session.sessionId;
  try {
    await wd(base, "POST", `/session/${id}/timeouts`, { script: 600_000 });
    await wd(base, "POST", `/session/${id}/url`, { url: `http://127.0.0.1:${page.address().port}/` });
    for (let i = 0; ; i++) {
      const ready = await wd(base, "POST", `/session/${id}/execute/sync`, { script: "return typeof grepBench;", args: [] });
      if (ready === "object") break;
      if (i > 100) throw new Error("benchmark page did not load");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const answer = await wd(base, "POST", `/session/${id}/execute/async`, {
      script:
        "const done = arguments[arguments.length - 1];" +
        "grepBench.run(arguments[0]).then((r) => done(JSON.stringify(r)), (e) => done(JSON.stringify({ error: String(e && e.stack || e) })));",
      args: [Number(rounds)],
    });
    process.stdout.write(answer + "\n");
  } finally {
    await wd(base, "DELETE", `/session/${id}`).catch(() => {});
    page.close();
  }
}

main().then(
  () => {
    cleanup();
    process.exit(0);
  },
  (err) => {
    process.stderr.write(String(err?.message ?? err) + "\n");
    cleanup();
    process.exit(1);
  },
);
