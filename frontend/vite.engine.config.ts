import { defineConfig } from "vite";

// The scripts the program's own web engine runs in the tests: plain scripts
// (one file each, no module loading), so that a page opened from a file can
// load them. The build passes the folder they go to.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: "dist-engine",
    emptyOutDir: true,
    target: "safari15",
    minify: false,
    reportCompressedSize: false,
    lib: {
      entry: "src/test/engine/sanitizeTable.ts",
      formats: ["iife"],
      name: "tavrelSanitizeTable",
      fileName: () => "sanitize-table.js",
    },
  },
});
