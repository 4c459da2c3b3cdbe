// Web-engine side of the benchmark: our shell alone in a WebKitGTK page (the engine the
// application runs on), regenerating the same data there; prints the figures as JSON.
// Usage: node webkit.mjs BUNDLE.js ROUNDS
import fs from "node:fs";
import { printFromWebKit } from "../lib/webkit.mjs";

const [bundlePath, roundsText] = process.argv.slice(2);
await printFromWebKit({
  bundle: fs.readFileSync(bundlePath, "utf8"),
  title: "shell bench",
  script: `const done = arguments[arguments.length - 1];
    shellBench.timeOurs(arguments[0]).then(
      (figures) => done(JSON.stringify({ engine: navigator.userAgent, figures })),
      (error) => done(JSON.stringify({ error: String(error && error.stack || error) })));`,
  args: [Number(roundsText) || 7],
});
