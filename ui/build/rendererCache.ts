// Streamdown keeps the Markdown processors it builds in a cache of up to 100, keyed by their
// plugins. A streamed block's animation is a plugin of its own, so every block that was the open
// one while an answer streamed leaves a processor there (about 17 KB each with its key): a long
// answer fills the cache, and it stays full after its chat is left. The page needs only a few at
// a time (closed blocks with and without formulas, the open block), so the build gives the cache
// a small bound. The bound is set in Streamdown's own module; a version whose cache looks
// different stops the build instead of keeping the 100.
import type { Plugin } from "vite";

/** Processors Streamdown keeps at most. */
export const RENDERER_PROCESSORS = 12;

const CACHE_CLASS = "this.cache=new Map;this.keyCache=new WeakMap;";
const UNBOUNDED = `${CACHE_CLASS}this.maxSize=100;`;

/** Streamdown's module source with its processor cache bounded; other sources unchanged (null). */
export function boundProcessorCache(code: string, id: string): string | null {
  if (!id.includes("/node_modules/streamdown/dist/") || !code.includes(CACHE_CLASS)) return null;
  if (code.split(UNBOUNDED).length !== 2) {
    throw new Error(
      `Streamdown's processor cache is not the one build/rendererCache.ts bounds (${id}): check its size there and update the pattern.`,
    );
  }
  return code.replace(UNBOUNDED, `${CACHE_CLASS}this.maxSize=${RENDERER_PROCESSORS};`);
}

/** The Vite step that bounds the cache in the bundle. */
export function rendererCache(): Plugin {
  return {
    name: "sorvanta-renderer-cache",
    enforce: "pre",
    transform(code, id) {
      const bounded = boundProcessorCache(code, id);
      return bounded === null ? null : { code: bounded, map: null };
    },
  };
}
