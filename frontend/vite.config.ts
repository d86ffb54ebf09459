/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program serves the built files from its own table at the root of its
// origin; development builds of the program load the dev server instead,
// always on port 1440, so a busy port is an error rather than a silent move.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 1440, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari15",
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // A page test waits up to five seconds for what it looks for, and its
    // first render also compiles the page's lazily loaded modules: on a
    // loaded machine the two together need more than the default five.
    testTimeout: 15_000,
  },
});
