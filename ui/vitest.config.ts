import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { testEditionDefine } from "./build/edition";

export default defineConfig({
  plugins: [react()],
  define: testEditionDefine(),
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "build/**/*.test.ts"],
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
    unstubGlobals: true,
    css: false,
    testTimeout: 30000,
  },
});
