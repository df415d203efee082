// Browser tests of the page in Debian's Chromium (no browser download). Each
// worker serves a private build of the page and runs its own local task
// service on free ports (see tests/support/fixtures.ts).
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: "tests",
  testMatch: "**/*.spec.ts",
  outputDir: "../build/playwright-results",
  globalSetup: "./tests/support/global-setup.ts",
  workers: 2,
  fullyParallel: true,
  timeout: 20_000,
  expect: { timeout: 5_000 },
  reporter: process.env.CI ? "list" : [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    // The companion window's size (config/app.json).
    viewport: { width: 380, height: 540 },
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
    trace: "retain-on-failure",
  },
});
