import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { EditionError, editionDefine } from "./build/edition";
import { defaultFirstScreen } from "./build/defaultFirstScreen";
import { rendererCache } from "./build/rendererCache";
import { stylesheetsFirstPlugin } from "./build/stylesheetsFirst";
import { firstScreenHeadScript, firstScreenScript, OVERLAY_LABEL } from "./src/shell/firstScreen";
import { pageFiles } from "./build/pageFiles";
import { asciiScriptPlugin } from "./build/asciiScript";
import { SETTINGS_STORAGE_KEY } from "./src/settings/record";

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

// The overlay's saved first screen is put in place by a script right after `#root`, before the
// modules load (see src/shell/firstScreen.ts); the build writes the default first screen into it.
// Its font list comes earlier, from the head script, which also links the page's stylesheet: the
// built page's stylesheet link becomes that script (after the stylesheets went before the module
// script), and the development server's page gets it after the title.
const firstScreen: Plugin = {
  name: "sorvanta-first-screen",
  transformIndexHtml: {
    order: "post",
    handler: (html) => {
      const body = html.replace('<div id="root"></div>', `<div id="root"></div>\n    ${firstScreenScript(SETTINGS_STORAGE_KEY, OVERLAY_LABEL)}`);
      const page = pageFiles(body);
      if (!page) return body.replace("</title>", `</title>\n    ${firstScreenHeadScript(OVERLAY_LABEL, SETTINGS_STORAGE_KEY)}`);
      return body.replace(page.link, () => firstScreenHeadScript(OVERLAY_LABEL, SETTINGS_STORAGE_KEY, page.files));
    },
  },
};

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), rendererCache(), defaultFirstScreen(), stylesheetsFirstPlugin(), firstScreen, asciiScriptPlugin()],
  define: buildConstants(),
  // The built script is ASCII only (see build/asciiScript.ts).
  esbuild: { charset: "ascii" },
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
        // The answer renderer's shared chunk is named for it (Streamdown's own modules would name
        // it after one of them). Only the name: a chunk made by manualChunks would also take in
        // what it shares with the start-up (React, the module loader) and every window would then
        // load and run the renderer before its first screen.
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => id.includes("/node_modules/streamdown/dist/"))
            ? "assets/streamdown-[hash].js"
            : "assets/[name]-[hash].js",
      },
    },
  },
  // The document worker loads its readers on demand, which needs module output.
  worker: { format: "es" },
  server: { host: "127.0.0.1" },
  preview: { host: "127.0.0.1" },
});
