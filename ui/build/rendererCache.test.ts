import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { boundProcessorCache, RENDERER_PROCESSORS } from "./rendererCache";

// The tests run in ui/.
const DIST = join(process.cwd(), "node_modules/streamdown/dist/");

describe("Streamdown's processor cache in the build", () => {
  it("is bounded in exactly one module of the installed Streamdown, the others left as they are", () => {
    const changed = readdirSync(DIST)
      .filter((file) => file.endsWith(".js"))
      .map((file) => [file, readFileSync(DIST + file, "utf8")] as const)
      .map(([file, code]) => [file, boundProcessorCache(code, DIST + file)] as const)
      .filter(([, bounded]) => bounded !== null);
    expect(changed).toHaveLength(1);
    const [, bounded] = changed[0];
    expect(bounded).toContain(`this.maxSize=${RENDERER_PROCESSORS};`);
    expect(bounded).not.toContain("this.maxSize=100;");
  });

  it.each<[string, string]>([
    ["another bound", "class C{constructor(){this.cache=new Map;this.keyCache=new WeakMap;this.maxSize=50;}}"],
    ["no bound at all", "class C{constructor(){this.cache=new Map;this.keyCache=new WeakMap;}}"],
  ])("stops the build when the cache has %s", (_name, code) => {
    expect(() => boundProcessorCache(code, "/x/node_modules/streamdown/dist/chunk.js")).toThrow(/processor cache/);
  });

  it("leaves the same code outside Streamdown alone", () => {
    const code = "class C{constructor(){this.cache=new Map;this.keyCache=new WeakMap;this.maxSize=100;}}";
    expect(boundProcessorCache(code, "/x/src/shared/markdown/blocks.ts")).toBeNull();
  });
});
