// The heavy parts of the renderer load only when an answer needs them: highlighting for code
// fences, KaTeX for $$ formulas, Mermaid for mermaid fences. Every load happens once per window.
import type { PluginConfig } from "streamdown/core";

export type PluginName = "code" | "math" | "mermaid";

const FENCE = /(^|\n)[ \t]{0,3}(```|~~~)/;
const MERMAID_FENCE = /(^|\n)[ \t]{0,3}(```|~~~)[ \t]*mermaid\b/i;

/** Which optional parts a Markdown text needs. */
export function pluginsNeeded(text: string): PluginName[] {
  const needed: PluginName[] = [];
  if (FENCE.test(text)) needed.push("code");
  if (text.includes("$$")) needed.push("math");
  if (MERMAID_FENCE.test(text)) needed.push("mermaid");
  return needed;
}

/** What a loaded part keeps for the answers on the page, to drop once none is left. */
const releases = new Set<() => void>();

const LOADERS: Record<PluginName, () => Promise<Partial<PluginConfig>>> = {
  code: () =>
    import("./codeHighlighter").then((module) => {
      releases.add(module.forgetHighlights);
      return { code: module.codeHighlighter };
    }),
  math: () => import("./formulas").then((module) => ({ math: module.formulaRenderer })),
  mermaid: () => import("./diagrams").then((module) => ({ mermaid: module.diagramRenderer })),
};

let loaded: PluginConfig = {};
const loading = new Map<PluginName, Promise<void>>();
const listeners = new Set<() => void>();

/** The parts loaded so far; a new object after every load, so renderers see the change. */
export function loadedPlugins(): PluginConfig {
  return loaded;
}

export function subscribePlugins(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Starts loading the parts that are not there yet; a failed load may be tried again later. */
export function requirePlugins(names: readonly PluginName[]): Promise<void> {
  return Promise.all(
    names.map((name) => {
      if (loading.has(name)) return loading.get(name);
      const load = LOADERS[name]().then(
        (part) => {
          loaded = { ...loaded, ...part };
          for (const listener of listeners) listener();
        },
        (error: unknown) => {
          loading.delete(name);
          console.warn(`[markdown] the ${name} renderer could not be loaded`, error);
        },
      );
      loading.set(name, load);
      return load;
    }),
  ).then(() => undefined);
}

/** Drops what the loaded parts keep of the answers shown so far. */
export function releasePlugins(): void {
  for (const release of releases) release();
}
