import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { EditionError, editionDefine } from "./build/edition";

// One page for every window. The entry chunk holds the start-up and the host-call helpers;
// each window root and service is its own chunk, loaded on demand.
// The edition and the managed service's address come from SORVANTA_EDITION and
// SORVANTA_MANAGED_BASE; a set-up that cannot work stops the build with the reason.
function buildConstants(): Record<string, string> {
  try {
    return editionDefine();
  } catch (error) {
    if (!(error instanceof EditionError)) throw error;
    console.error(`\nUI build stopped: ${error.message}\n`);
    process.exit(1);
  }
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  define: buildConstants(),
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Compiled into the host: keep it small and free of source maps.
    sourcemap: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // The overlay kit's stylesheet, shared by the overlay and compact roots, keeps its own name
        // whatever code those roots come to share.
        manualChunks(id) {
          if (id.endsWith("/src/overlay/kit/overlay-kit.css")) return "overlay-kit";
        },
      },
    },
  },
  server: { host: "127.0.0.1" },
  preview: { host: "127.0.0.1" },
});
