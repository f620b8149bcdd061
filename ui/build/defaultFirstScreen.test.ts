import type { OutputAsset, OutputBundle, OutputChunk } from "rollup";
import { describe, expect, it } from "vitest";
import { OVERLAY_FRAME_SELECTOR, type SavedFirstScreen } from "../src/shell/firstScreen";
import {
  appliedRulesOfText,
  copyDocument,
  defaultFirstScreenOf,
  overlayOpeningSize,
  preloadedStyles,
  renderFirstScreen,
  stylesheetsText,
} from "./defaultFirstScreen";

describe("the size the overlay's window opens with", () => {
  it("comes from the host's window configuration", () => {
    const config = { windows: [{ label: "dashboard", width: 1200, height: 800 }, { label: "main", width: 680, height: 120 }] };
    expect(overlayOpeningSize(JSON.stringify(config))).toEqual({ width: 680, height: 120 });
  });

  it.each([
    ["no overlay window", { windows: [{ label: "dashboard", width: 1200, height: 800 }] }],
    ["no height", { windows: [{ label: "main", width: 680 }] }],
    ["no windows", {}],
  ])("stops the build with %s", (_, config) => {
    expect(() => overlayOpeningSize(JSON.stringify(config))).toThrow(/no size/);
  });
});

type Graph = Record<string, { module?: string; imports?: string[]; dynamic?: string[]; css?: string[]; entry?: boolean }>;

function bundleOf(graph: Graph): OutputBundle {
  const bundle: OutputBundle = {};
  for (const [fileName, chunk] of Object.entries(graph))
    bundle[fileName] = {
      type: "chunk",
      fileName,
      facadeModuleId: chunk.module ?? null,
      isEntry: chunk.entry === true,
      imports: chunk.imports ?? [],
      dynamicImports: chunk.dynamic ?? [],
      viteMetadata: { importedCss: new Set(chunk.css ?? []), importedAssets: new Set() },
    } as unknown as OutputChunk;
  bundle["assets/a.css"] = { type: "asset", fileName: "assets/a.css" } as OutputAsset;
  return bundle;
}

describe("the stylesheets the overlay's start brings", () => {
  it("are linked in the module loader's order: a chunk's imports before its own, each once, none the page links itself", () => {
    const bundle = bundleOf({
      "assets/index.js": { entry: true, css: ["assets/index.css"], dynamic: ["assets/startup.js"] },
      "assets/startup.js": { module: "/app/src/startup.ts", dynamic: ["assets/overlayStart.js"], css: ["assets/startup.css"] },
      "assets/overlayStart.js": {
        module: "/app/src/shell/overlayStart.ts",
        imports: ["assets/startup.js", "assets/markdown.js", "assets/kit.js", "assets/shared.js"],
        css: ["assets/overlay.css"],
      },
      "assets/markdown.js": { imports: ["assets/shared.js", "assets/index.js"], css: ["assets/markdown.css"] },
      "assets/kit.js": { imports: ["assets/shared.js"], css: ["assets/kit.css", "assets/index.css"] },
      "assets/shared.js": { css: ["assets/shared.css"] },
    });
    expect(preloadedStyles(bundle, "/src/shell/overlayStart.ts")).toEqual([
      "/assets/shared.css",
      "/assets/markdown.css",
      "/assets/kit.css",
      "/assets/overlay.css",
    ]);
  });

  it("come along as text in their order, for the copy to paint without fetching them", () => {
    const bundle = bundleOf({});
    bundle["assets/kit.css"] = { type: "asset", fileName: "assets/kit.css", source: ".lu-kit{color:red}" } as OutputAsset;
    bundle["assets/md.css"] = { type: "asset", fileName: "assets/md.css", source: new TextEncoder().encode(".lu-md p{margin:0}") } as OutputAsset;
    expect(stylesheetsText(bundle, ["/assets/md.css", "/assets/kit.css"])).toBe(".lu-md p{margin:0}\n.lu-kit{color:red}");
    expect(() => stylesheetsText(bundle, ["/assets/gone.css"])).toThrow(/no stylesheet \/assets\/gone.css/);
  });

  it("stops the build when the bundle has no chunk of the overlay's start", () => {
    expect(() => preloadedStyles(bundleOf({ "assets/index.js": { entry: true } }), "/src/shell/overlayStart.ts")).toThrow(/no chunk/);
  });
});

const kept = (markup: string, change: Partial<SavedFirstScreen> = {}): SavedFirstScreen => ({
  bundle: " ",
  settings: null,
  dark: false,
  width: 680,
  height: 120,
  language: "en-US",
  html: { className: "", style: "color-scheme: light;", data: { window: "main" } },
  markup,
  styles: [],
  resize: { size: "M", height: 56 },
  ...change,
});

describe("the rules of the page's stylesheet the default first screen shows with", () => {
  const light = {
    html: { className: "", style: "color-scheme: light;", data: { window: "main" } },
    markup: '<div data-first-screen="" class="glass flex"><span class="text-xs">Bereit</span></div>',
  };
  const dark = { ...light, html: { ...light.html, className: "dark", style: "color-scheme: dark;" } };
  const css = [
    "@layer theme{:root{--spacing:.25rem}}",
    "@layer components;",
    "@layer utilities{.flex{display:flex}.grid{display:grid}.text-xs{font-size:.75rem}.hover\\:grid:hover{display:grid}@media(min-width:40rem){.sm\\:grid{display:grid}.flex{gap:1px}}}",
    "html[data-window=main] body{background-color:#0000}",
    "html[data-window=compact] body{overflow:hidden}",
    ".dark{--background:#111}",
    ".glass::before,.missing{content:''}",
    "@supports (color:color-mix(in lab,red,red)){.dark .glass{color:color-mix(in oklab,red 50%,transparent)}.other{color:red}}",
    "@keyframes spin{to{transform:rotate(360deg)}}",
    '@property --tw-leading{syntax:"*";inherits:false}',
  ].join("");
  const kept = appliedRulesOfText(css, [light, dark].map(copyDocument));

  it("keeps, in their order, the rules that apply to the copy in either scheme, with their conditions", () => {
    expect(kept).toBe(
      [
        "@layer theme{:root{--spacing:.25rem}}",
        "@layer components;",
        "@layer utilities{.flex{display:flex}\n.text-xs{font-size:.75rem}\n@media (min-width:40rem){.flex{gap:1px}}}",
        "html[data-window=main] body{background-color:#0000}",
        ".dark{--background:#111}",
        ".glass::before,.missing{content:''}",
        "@supports (color:color-mix(in lab,red,red)){.dark .glass{color:color-mix(in oklab,red 50%,transparent)}}",
        "@keyframes spin{to{transform:rotate(360deg)}}",
        '@property --tw-leading{syntax:"*";inherits:false}',
      ].join("\n"),
    );
  });
});

describe("the default first screen from the copies of both colour schemes", () => {
  const size = { width: 680, height: 120 };
  const light = kept('<div data-first-screen="">Bereit</div>');

  it("keeps one markup when both schemes show the same, and both when they differ", () => {
    const darkHtml = { className: "dark", style: "color-scheme: dark;", data: { window: "main" } };
    const same = defaultFirstScreenOf(light, kept(light.markup, { dark: true, html: darkHtml }), ["/assets/kit.css"], size);
    expect(same).toEqual({
      width: 680,
      height: 120,
      markup: light.markup,
      light: { html: light.html },
      dark: { html: darkHtml },
      styles: ["/assets/kit.css"],
      size: "M",
      frame: OVERLAY_FRAME_SELECTOR,
    });
    const other = defaultFirstScreenOf(light, kept('<div data-first-screen="">Dunkel</div>', { html: darkHtml }), [], size);
    expect(other.dark).toEqual({ html: darkHtml, markup: '<div data-first-screen="">Dunkel</div>' });
  });

  it.each([
    ["no mounted root", kept("<p>leer</p>"), /no mounted root/],
    ["stored settings", kept(light.markup, { settings: "{}" }), /stored settings/],
    ["another size", kept(light.markup, { height: 146 }), /another size/],
    ["no size asked for", kept(light.markup, { resize: null }), /no size/],
  ])("stops the build for a copy with %s", (_, dark, reason) => {
    expect(() => defaultFirstScreenOf(light, dark, [], size)).toThrow(reason);
  });
});

// The real step: the overlay's start-up from the sources, in a page of its own per scheme.
describe("the overlay's first screen made from its start-up", () => {
  it("is the mounted overlay in each colour scheme, made with nothing stored at the window's size", { timeout: 180_000 }, async () => {
    const size = { width: 680, height: 120 };
    const [light, dark] = await Promise.all([renderFirstScreen("light", size), renderFirstScreen("dark", size)]);
    for (const copy of [light, dark]) {
      expect(copy.markup).toMatch(/^<div data-size="M"[^>]*data-first-screen=""/);
      expect(copy.markup).toContain('aria-label="Frage eingeben"');
      expect([copy.settings, copy.width, copy.height, copy.resize?.size]).toEqual([null, 680, 120, "M"]);
      expect(copy.html.data.window).toBe("main");
    }
    expect([light.html.className, dark.html.className]).toEqual(["", "dark"]);
    expect(defaultFirstScreenOf(light, dark, [], size).dark.markup).toBeUndefined();
  });
});
