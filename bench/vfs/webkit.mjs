// Runs the bundled benchmark inside the web engine the application uses (WebKitGTK, through
// WebKitWebDriver driving MiniBrowser under a private Xvfb), served from a loopback address.
// Prints the benchmark's JSON answer on stdout; exits non-zero when the engine is unavailable.
// Usage: node webkit.mjs BUNDLE.js OPTIONS_JSON

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";

const [bundlePath, optionsJson] = process.argv.slice(2);
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const children = [];

function cleanup() {
  for (const child of children) {
    try {
      child.kill("SIGTERM");
    } catch {}
  }
}
process.on("exit", cleanup);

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

async function startXvfb() {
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

async function wd(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer).slice(0, 300)}`);
  return answer.value;
}

async function main() {
  if (!fs.existsSync(MINIBROWSER)) throw new Error("MiniBrowser not installed");
  const bundle = fs.readFileSync(bundlePath, "utf8");
  const page = http.createServer((req, res) => {
    if (req.url === "/bench.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(bundle);
    } else {
      res.writeHead(200, { "content-type": "text/html" });
      res.end('<!doctype html><meta charset="utf-8"><title>vfs bench</title><script src="/bench.js"></script>');
    }
  });
  await new Promise((resolve) => page.listen(0, "127.0.0.1", resolve));
  const pagePort = page.address().port;

  const display = await startXvfb();
  const driverPort = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], {
    stdio: "ignore",
    env: { ...process.env, DISPLAY: display },
  });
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
    capabilities: {
      alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } },
    },
  });
  const id = session.sessionId;
  try {
    await wd(base, "POST", `/session/${id}/timeouts`, { script: 600_000 });
    await wd(base, "POST", `/session/${id}/url`, { url: `http://127.0.0.1:${pagePort}/` });
    const answer = await wd(base, "POST", `/session/${id}/execute/sync`, {
      script: "localStorage.clear(); const r = vfsBench.runBench({ ...arguments[0], storage: localStorage }); localStorage.clear(); return JSON.stringify(r);",
      args: [JSON.parse(optionsJson)],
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
