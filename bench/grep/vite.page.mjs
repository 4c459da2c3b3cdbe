// Builds the benchmark page as the app builds its own: the shell with its matching worker as a
// separate chunk, served to the web engine from a loopback address.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: here + "page",
  base: "./",
  logLevel: "warn",
  build: {
    outDir: process.env.BENCH_OUT || "/tmp/bench-grep-page",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 100000,
  },
};
