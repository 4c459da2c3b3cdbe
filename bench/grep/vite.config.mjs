// Bundles one benchmark entry (node.ts or jsc.ts) with the shell it measures, as one module.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: here,
  logLevel: "warn",
  ssr: { noExternal: true, target: process.env.BENCH_TARGET === "jsc" ? "webworker" : "node" },
  build: {
    outDir: process.env.BENCH_OUT || "/tmp/bench-grep",
    emptyOutDir: true,
    target: "es2022",
    minify: false,
    rollupOptions: { output: { entryFileNames: "[name].mjs" } },
  },
};
