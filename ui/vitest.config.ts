import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { editionDefine } from "./build/edition";

export default defineConfig({
  plugins: [react()],
  define: editionDefine(),
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
    unstubGlobals: true,
    css: false,
    testTimeout: 30000,
  },
});
