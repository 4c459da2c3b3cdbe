// Runs the bundled benchmark inside the web engine the application uses (WebKitGTK, through
// WebKitWebDriver driving MiniBrowser under a private Xvfb), served from a loopback address.
// Prints the benchmark's JSON answer on stdout; exits non-zero when the engine is unavailable.
// Usage: node webkit.mjs BUNDLE.js OPTIONS_JSON
import fs from "node:fs";

import { printFromWebKit } from "../lib/webkit.mjs";

const [bundlePath, optionsJson] = process.argv.slice(2);
// The run itself is synchronous; the callback only hands its answer back.
await printFromWebKit({
  bundle: fs.readFileSync(bundlePath, "utf8"),
  title: "vfs bench",
  script:
    "const done = arguments[arguments.length - 1];" +
    "localStorage.clear(); const r = vfsBench.runBench({ ...arguments[0], storage: localStorage }); localStorage.clear(); done(JSON.stringify(r));",
  args: [JSON.parse(optionsJson)],
});
