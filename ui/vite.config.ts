/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { websocketOnly } from "./build/websocket-only.js";

export default defineConfig({
  plugins: [websocketOnly()],
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    target: "safari16",
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "tests/**"],
  },
});
