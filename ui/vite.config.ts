/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { firstLoadChunks } from "./build/first-load.js";
import { reducedPreloadHelper } from "./build/preload-helper.js";
import { websocketOnly } from "./build/websocket-only.js";

export default defineConfig({
  plugins: [websocketOnly(), reducedPreloadHelper()],
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    target: "safari16",
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    reportCompressedSize: false,
    rolldownOptions: { output: { codeSplitting: { groups: firstLoadChunks() } } },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "tests/**"],
  },
});
