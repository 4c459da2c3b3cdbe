import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  publicDir: "public",
  // The service host names live in ../config, shared with the host's build.
  server: { fs: { allow: [".."] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "static",
    chunkSizeWarningLimit: 2000,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    // Style sheets are loaded into the test document, so a test can read the styles a
    // class gives.
    css: true,
    exclude: ["node_modules/**", "dist/**"],
    // Some tests walk 10,000 entries or highlight 50,000 characters; on a loaded machine
    // that outlasts the default five seconds without anything being wrong.
    testTimeout: 30_000,
  },
});
