// Runs the bundled benchmark in Node with a Map standing in for local storage.
// Usage: node node.mjs BUNDLE.js OPTIONS_JSON
import fs from "node:fs";

const [bundlePath, optionsJson] = process.argv.slice(2);
new Function(fs.readFileSync(bundlePath, "utf8"))();
const store = new Map();
const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, String(v)) };
const result = globalThis.vfsBench.runBench({ ...JSON.parse(optionsJson), storage });
process.stdout.write(JSON.stringify(result) + "\n");
