// Runs the built benchmark page in the web engine the application uses (WebKitGTK: MiniBrowser
// driven by WebKitWebDriver under a private Xvfb), served from a loopback address. Prints the
// page's JSON answer; exits non-zero when the engine cannot run here.
// Usage: node webkit.mjs PAGE_DIR ROUNDS
import { printFromWebKit } from "../lib/webkit.mjs";

const [pageDir, rounds] = process.argv.slice(2);
await printFromWebKit({
  root: pageDir,
  ready: 'typeof grepBench === "object"',
  script:
    "const done = arguments[arguments.length - 1];" +
    "grepBench.run(arguments[0]).then((r) => done(JSON.stringify(r)), (e) => done(JSON.stringify({ error: String(e && e.stack || e) })));",
  args: [Number(rounds)],
});
