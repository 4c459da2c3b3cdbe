// Builds the benchmark page: the code tools as the app bundles them, plus the bare libraries
// they wrap, so both sides run in one page on the same engine.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const modules = fileURLToPath(new URL("../../frontend/node_modules/", import.meta.url));

export default {
  root: here + "page",
  base: "./",
  logLevel: "warn",
  resolve: {
    alias: [{ find: /^(acorn|parse5|postcss|prettier)(\/.*)?$/, replacement: modules + "$1$2" }],
  },
  // The Node fallback bundles everything, so it runs without the page's module resolution.
  ssr: { noExternal: true },
  build: {
    outDir: process.env.BENCH_OUT || "/tmp/bench-codetools",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 100000,
  },
};
