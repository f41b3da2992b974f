import { defineConfig } from "vitest/config";

// Node's environment, read at build time (no Node typings in this project).
declare const process: { env: Record<string, string | undefined> };

// One bundle and one stylesheet under /assets/, embedded into the native program.
export default defineConfig({
  publicDir: "../assets/web",
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: process.env.PELTO_WEB_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    chunkSizeWarningLimit: 4096,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A zone west of UTC with daylight saving: dates read as UTC would show up as the day before.
    env: { TZ: "America/Los_Angeles" },
    // A loaded machine can be slow to render; a limit is for hangs, not speed.
    testTimeout: 30_000,
  },
});
