// Code highlighting of answers: Shiki with the Oniguruma engine, the grammars and themes built
// into the bundle (one chunk per language, loaded the first time a block needs it).
import type { CodeHighlighterPlugin, HighlightOptions, HighlightResult } from "streamdown/core";
import { createHighlighterCore, type HighlighterCore, type LanguageInput } from "shiki/core";
import { createOnigurumaEngine } from "shiki/engine/oniguruma";

import { CODE_THEMES } from "./codeThemes";
export { CODE_THEMES };

const LANGUAGES: Record<string, () => LanguageInput> = {
  bash: () => import("shiki/langs/bash.mjs"),
  c: () => import("shiki/langs/c.mjs"),
  cpp: () => import("shiki/langs/cpp.mjs"),
  csharp: () => import("shiki/langs/csharp.mjs"),
  css: () => import("shiki/langs/css.mjs"),
  dart: () => import("shiki/langs/dart.mjs"),
  diff: () => import("shiki/langs/diff.mjs"),
  docker: () => import("shiki/langs/docker.mjs"),
  go: () => import("shiki/langs/go.mjs"),
  graphql: () => import("shiki/langs/graphql.mjs"),
  html: () => import("shiki/langs/html.mjs"),
  ini: () => import("shiki/langs/ini.mjs"),
  java: () => import("shiki/langs/java.mjs"),
  javascript: () => import("shiki/langs/javascript.mjs"),
  json: () => import("shiki/langs/json.mjs"),
  jsx: () => import("shiki/langs/jsx.mjs"),
  kotlin: () => import("shiki/langs/kotlin.mjs"),
  latex: () => import("shiki/langs/latex.mjs"),
  lua: () => import("shiki/langs/lua.mjs"),
  markdown: () => import("shiki/langs/markdown.mjs"),
  php: () => import("shiki/langs/php.mjs"),
  powershell: () => import("shiki/langs/powershell.mjs"),
  python: () => import("shiki/langs/python.mjs"),
  r: () => import("shiki/langs/r.mjs"),
  ruby: () => import("shiki/langs/ruby.mjs"),
  rust: () => import("shiki/langs/rust.mjs"),
  scala: () => import("shiki/langs/scala.mjs"),
  scss: () => import("shiki/langs/scss.mjs"),
  sql: () => import("shiki/langs/sql.mjs"),
  swift: () => import("shiki/langs/swift.mjs"),
  toml: () => import("shiki/langs/toml.mjs"),
  tsx: () => import("shiki/langs/tsx.mjs"),
  typescript: () => import("shiki/langs/typescript.mjs"),
  xml: () => import("shiki/langs/xml.mjs"),
  yaml: () => import("shiki/langs/yaml.mjs"),
};

const ALIASES: Record<string, string> = {
  sh: "bash",
  shell: "bash",
  shellscript: "bash",
  zsh: "bash",
  console: "bash",
  "c++": "cpp",
  cc: "cpp",
  h: "c",
  hpp: "cpp",
  cs: "csharp",
  "c#": "csharp",
  dockerfile: "docker",
  golang: "go",
  gql: "graphql",
  htm: "html",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsonc: "json",
  json5: "json",
  kt: "kotlin",
  tex: "latex",
  md: "markdown",
  ps1: "powershell",
  ps: "powershell",
  py: "python",
  python3: "python",
  rb: "ruby",
  rs: "rust",
  postgres: "sql",
  postgresql: "sql",
  mysql: "sql",
  sqlite: "sql",
  ts: "typescript",
  mts: "typescript",
  cts: "typescript",
  yml: "yaml",
  svg: "xml",
};

/** The grammar name for a fence's language word, or null when none is bundled. */
export function grammarFor(language: string): string | null {
  const word = language.trim().toLowerCase();
  const name = ALIASES[word] ?? word;
  return Object.hasOwn(LANGUAGES, name) ? name : null;
}

let highlighter: Promise<HighlighterCore> | null = null;
const languageLoads = new Map<string, Promise<void>>();

function getHighlighter(): Promise<HighlighterCore> {
  highlighter ??= createHighlighterCore({
    themes: [import("shiki/themes/github-light.mjs"), import("shiki/themes/github-dark.mjs")],
    langs: [],
    engine: createOnigurumaEngine(import("shiki/wasm")),
  }).catch((error: unknown) => {
    highlighter = null;
    throw error;
  });
  return highlighter;
}

async function withLanguage(name: string): Promise<HighlighterCore> {
  const core = await getHighlighter();
  let load = languageLoads.get(name);
  if (!load) {
    load = core.loadLanguage(LANGUAGES[name]()).catch((error: unknown) => {
      languageLoads.delete(name);
      throw error;
    });
    languageLoads.set(name, load);
  }
  await load;
  return core;
}

// Finished blocks are kept so that re-rendering an answer does not tokenise it again.
const CACHE_LIMIT = 200;
const cache = new Map<string, HighlightResult>();

function remember(key: string, result: HighlightResult): void {
  cache.delete(key);
  cache.set(key, result);
  while (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
}

/** Drops the kept results, once no answer is on the page to need them. */
export function forgetHighlights(): void {
  cache.clear();
}

function themeName(theme: unknown, fallback: string): string {
  if (typeof theme === "string") return theme;
  const name = (theme as { name?: unknown } | null)?.name;
  return typeof name === "string" ? name : fallback;
}

/** The Streamdown code highlighter over the bundled grammars. */
export const codeHighlighter: CodeHighlighterPlugin = {
  name: "shiki",
  type: "code-highlighter",
  supportsLanguage: (language) => grammarFor(String(language)) !== null,
  getSupportedLanguages: () => Object.keys(LANGUAGES) as ReturnType<CodeHighlighterPlugin["getSupportedLanguages"]>,
  getThemes: () => [...CODE_THEMES],
  highlight({ code, language, isIncomplete = false }: HighlightOptions, callback) {
    const name = grammarFor(String(language));
    if (!name) return null;
    const key = `${name}\n${code}`;
    const hit = cache.get(key);
    if (hit) return hit;
    withLanguage(name).then(
      (core) => {
        const result = core.codeToTokens(code, {
          lang: name,
          themes: { light: themeName(CODE_THEMES[0], "github-light"), dark: themeName(CODE_THEMES[1], "github-dark") },
        }) as HighlightResult;
        if (!isIncomplete) remember(key, result);
        callback?.(result);
      },
      (error: unknown) => console.warn("[markdown] code highlighting failed", error),
    );
    return null;
  },
};
