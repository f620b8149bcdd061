// The default first screen (see src/shell/firstScreen.ts): what a start with nothing stored shows
// before the overlay's code has loaded. The build makes it with the overlay's own start-up and
// components: the page's start-up runs from the sources in a jsdom page at the size the overlay's
// window opens with, against the host's answers on a new profile (build/defaultFirstScreenStart.ts),
// once per colour scheme, and the first screen it keeps is written into the page's inline script
// with the stylesheets the overlay's chunks bring in this bundle. The rules of the page's own
// stylesheet that apply to it (in either scheme) go into the page's head script, which shows them
// in place of that stylesheet on a start that shows the default first screen. A first screen that
// cannot be made stops the build with the reason.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import postcss, { type ChildNode } from "postcss";
import type { OutputBundle } from "rollup";
import type { Plugin } from "vite";
import {
  DEFAULT_FIRST_SCREEN_SLOT,
  DEFAULT_PAGE_RULES_SLOT,
  OVERLAY_FRAME_SELECTOR,
  OVERLAY_LABEL,
  scriptLiteral,
  selectorApplies,
  type DefaultFirstScreen,
  type DefaultPageRules,
  type SavedFirstScreen,
} from "../src/shell/firstScreen";

/** The module whose chunk holds the overlay's start; its stylesheets come with it. */
export const OVERLAY_START_MODULE = "/src/shell/overlayStart.ts";
const RENDER_LIMIT_MS = 120_000;

const HERE = dirname(fileURLToPath(import.meta.url));
const APP_CONFIG = join(HERE, "../../host/config/app.json");
const RENDER_SCRIPT = join(HERE, "defaultFirstScreenRender.js");

export interface WindowSize {
  width: number;
  height: number;
}

/** The size the overlay's window opens with, from the host's window configuration. */
export function overlayOpeningSize(configText: string): WindowSize {
  const config = JSON.parse(configText) as { windows?: { label?: string; width?: unknown; height?: unknown }[] };
  const overlay = config.windows?.find((window) => window.label === OVERLAY_LABEL);
  const { width, height } = overlay ?? {};
  if (typeof width !== "number" || typeof height !== "number" || !(width > 0) || !(height > 0))
    throw new Error(`the host's window configuration gives the overlay window "${OVERLAY_LABEL}" no size`);
  return { width, height };
}

/**
 * The stylesheets the page links when `importer` loads the chunk of `moduleId`, in the order the
 * module loader adds them (Vite's preload order: a chunk's imports before its own stylesheets),
 * without those the page links itself.
 */
export function preloadedStyles(bundle: OutputBundle, moduleId: string): string[] {
  const chunks = Object.values(bundle).filter((file) => file.type === "chunk");
  const target = chunks.find((chunk) => chunk.facadeModuleId?.endsWith(moduleId));
  if (!target) throw new Error(`the bundle has no chunk for ${moduleId}`);
  const importer = chunks.find((chunk) => chunk.dynamicImports.includes(target.fileName));
  const own = new Set(chunks.filter((chunk) => chunk.isEntry).flatMap((chunk) => [...(chunk.viteMetadata?.importedCss ?? [])]));
  const deps = new Set<string>();
  const seen = new Set<string>();
  const add = (fileName: string) => {
    if (fileName === importer?.fileName || seen.has(fileName)) return;
    seen.add(fileName);
    const chunk = bundle[fileName];
    if (!chunk || chunk.type !== "chunk") return;
    chunk.imports.forEach(add);
    for (const css of chunk.viteMetadata?.importedCss ?? []) deps.add(css);
  };
  add(target.fileName);
  return [...deps].filter((css) => !own.has(css)).map((css) => `/${css}`);
}

/** The text of the bundle's stylesheets `styles` (addresses as `preloadedStyles` gives them), in their order. */
export function stylesheetsText(bundle: OutputBundle, styles: string[]): string {
  return styles
    .map((href) => {
      const file = bundle[href.replace(/^\//, "")];
      if (!file || file.type !== "asset") throw new Error(`the bundle has no stylesheet ${href}`);
      return typeof file.source === "string" ? file.source : new TextDecoder().decode(file.source);
    })
    .join("\n");
}

/** The text of the stylesheet the page links itself (its entry's one stylesheet). */
export function pageStylesheetText(bundle: OutputBundle): string {
  const own = Object.values(bundle).flatMap((file) => (file.type === "chunk" && file.isEntry ? [...(file.viteMetadata?.importedCss ?? [])] : []));
  if (own.length !== 1) throw new Error(`the page links ${own.length} stylesheets of its own, not one`);
  const [href] = own;
  return stylesheetsText(bundle, [`/${href}`]);
}

// At-rules whose rules apply on their own condition; every other at-rule is kept whole.
const GROUPING = new Set(["media", "supports", "layer", "container"]);

/**
 * The rules of the stylesheet `css` that apply to one of `docs` as it is, as text, in their
 * order: what the browser's `appliedRules` keeps of a loaded stylesheet, for a page the build
 * only has as markup.
 */
export function appliedRulesOfText(css: string, docs: Document[]): string {
  const walk = (nodes: ChildNode[]): string[] => {
    const out: string[] = [];
    for (const node of nodes) {
      if (node.type === "rule") {
        if (docs.some((doc) => selectorApplies(doc, node.selector))) out.push(node.toString());
      } else if (node.type === "atrule") {
        if (node.nodes && GROUPING.has(node.name.toLowerCase())) {
          const inner = walk(node.nodes);
          if (inner.length) out.push(`@${node.name}${node.params ? ` ${node.params}` : ""}{${inner.join("\n")}}`);
        } else out.push(node.nodes ? node.toString() : `${node.toString()};`); // a statement ends at its semicolon
      }
    }
    return out;
  };
  return walk(postcss.parse(css).nodes).join("\n");
}

/** A page showing `copy` in its root, with its html element, as the build can match selectors on. */
export function copyDocument(copy: Pick<SavedFirstScreen, "html" | "markup">): Document {
  const doc = new JSDOM('<!doctype html><html lang="en"><head></head><body><div id="root"></div></body></html>').window.document;
  const html = doc.documentElement;
  if (copy.html.className) html.className = copy.html.className;
  if (copy.html.style) html.setAttribute("style", copy.html.style);
  for (const [name, value] of Object.entries(copy.html.data)) html.dataset[name] = value;
  doc.getElementById("root")!.innerHTML = copy.markup;
  return doc;
}

/** The default first screen from the copies kept in a light and a dark page. */
export function defaultFirstScreenOf(
  light: SavedFirstScreen,
  dark: SavedFirstScreen,
  styles: string[],
  size: WindowSize,
  sheets?: string,
): DefaultFirstScreen {
  for (const [scheme, copy] of [["light", light], ["dark", dark]] as const) {
    if (!copy.markup.includes("data-first-screen")) throw new Error(`the ${scheme} first screen shows no mounted root`);
    if (copy.settings !== null) throw new Error(`the ${scheme} first screen was made with stored settings`);
    if (copy.width !== size.width || copy.height !== size.height) throw new Error(`the ${scheme} first screen was made at another size`);
  }
  const overlaySize = light.resize?.size;
  if (typeof overlaySize !== "string" || dark.resize?.size !== overlaySize)
    throw new Error("the overlay asked for no size with its first screen");
  return {
    width: size.width,
    height: size.height,
    markup: light.markup,
    light: { html: light.html },
    dark: dark.markup === light.markup ? { html: dark.html } : { html: dark.html, markup: dark.markup },
    styles,
    ...(sheets === undefined ? {} : { sheets }),
    size: overlaySize,
    frame: OVERLAY_FRAME_SELECTOR,
  };
}

/** Runs the overlay's start-up in a page of the scheme and size; resolves with the copy it keeps. */
export function renderFirstScreen(scheme: "light" | "dark", size: WindowSize): Promise<SavedFirstScreen> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [RENDER_SCRIPT, scheme, String(size.width), String(size.height)], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (data: Buffer) => (out += data.toString()));
    child.stderr.on("data", (data: Buffer) => (err += data.toString()));
    const timer = setTimeout(() => child.kill("SIGKILL"), RENDER_LIMIT_MS);
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      const line = out.trim().split("\n").at(-1) ?? "";
      if (code === 0 && line.startsWith("{")) resolve(JSON.parse(line) as SavedFirstScreen);
      else reject(new Error(`the ${scheme} first screen could not be made (${signal ?? `exit ${code}`}):\n${err.trim()}`));
    });
  });
}

/** The Vite step that writes the default first screen into the built page. */
export function defaultFirstScreen(): Plugin {
  return {
    name: "sorvanta-default-first-screen",
    apply: "build",
    enforce: "post",
    async generateBundle(_, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset" || typeof page.source !== "string" || !page.source.includes(DEFAULT_FIRST_SCREEN_SLOT)) return;
      try {
        const size = overlayOpeningSize(readFileSync(APP_CONFIG, "utf8"));
        const styles = preloadedStyles(bundle, OVERLAY_START_MODULE);
        const [light, dark] = await Promise.all([renderFirstScreen("light", size), renderFirstScreen("dark", size)]);
        const literal = scriptLiteral(defaultFirstScreenOf(light, dark, styles, size, stylesheetsText(bundle, styles)));
        page.source = page.source.replace(DEFAULT_FIRST_SCREEN_SLOT, () => literal);
        if (page.source.includes(DEFAULT_PAGE_RULES_SLOT)) {
          const rules: DefaultPageRules = { ...size, rules: appliedRulesOfText(pageStylesheetText(bundle), [light, dark].map(copyDocument)) };
          page.source = page.source.replace(DEFAULT_PAGE_RULES_SLOT, () => scriptLiteral(rules));
        }
      } catch (error) {
        this.error(`The default first screen: ${error instanceof Error ? error.message : String(error)}`);
      }
    },
  };
}
