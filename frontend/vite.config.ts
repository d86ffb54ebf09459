/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { CLIPBOARD_PAGE_MODULE, pageFiles, withPageFiles, type BuiltOutput } from "./src/boot/pageFiles";

// Fills in the files index.html's first script asks for as the clipboard
// panel starts, once the build has named them.
const clipboardPageFiles: Plugin = {
  name: "tavrel-clipboard-page-files",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler: (html, context) =>
      withPageFiles(html, context.bundle ? pageFiles(context.bundle as Record<string, BuiltOutput>, CLIPBOARD_PAGE_MODULE) : []),
  },
};

// The program serves the built files from its own table at the root of its
// origin; development builds of the program load the dev server instead,
// always on port 1440, so a busy port is an error rather than a silent move.
export default defineConfig({
  plugins: [react(), clipboardPageFiles],
  base: "/",
  server: {
    port: 1440,
    strictPort: true,
    host: "localhost",
    // The command registry's folder: the tests hold the generated command
    // types against the registry. The sync errors' sentences, one table
    // with the program's notifications.
    fs: { allow: [".", "../src/commands", "../components/tvl-sync/data"] },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari15",
    reportCompressedSize: false,
    // The rich-text editor's chunk (ProseMirror, its tables and the
    // sanitiser, some 540 kB) loads only when a rich-text file is first
    // opened, never with a window's first paint; the limit still catches a
    // chunk that grows past it.
    chunkSizeWarningLimit: 600,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/layout.ts"],
    restoreMocks: true,
    // Page tests load lazy pages and wait on conditions; beside the C++ tests
    // on a loaded machine the first of a file can take seconds.
    testTimeout: 30_000,
  },
});
