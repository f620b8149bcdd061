// Mermaid diagrams in answers. Mermaid and its layout libraries are large: they load the first
// time an answer holds a diagram. Strict security: the diagram source cannot run script or
// carry HTML labels, and the drawing fetches nothing: labels are SVG text, and whatever in the
// drawn SVG would still load from an address (an image, a stylesheet import, a CSS url()) is
// dropped unless it is carried inside the answer (data:) or points into the drawing (#id).
import type { DiagramPlugin } from "streamdown/core";

type MermaidApi = (typeof import("mermaid"))["default"];
type MermaidConfig = import("mermaid").MermaidConfig;

// Keys a diagram's own init directive may not change (Mermaid's defaults, then ours).
const SECURE_KEYS = [
  "secure",
  "securityLevel",
  "startOnLoad",
  "maxTextSize",
  "suppressErrorRendering",
  "maxEdges",
  "htmlLabels",
  "themeCSS",
  "fontFamily",
  "altFontFamily",
];

const BASE_CONFIG: MermaidConfig = {
  startOnLoad: false,
  securityLevel: "strict",
  suppressErrorRendering: true,
  fontFamily: "inherit",
  htmlLabels: false,
  flowchart: { htmlLabels: false },
  secure: SECURE_KEYS,
};

const KEPT_REFERENCE = /^\s*(?:data:|#)/i;
// Attributes whose address the browser loads by itself (a link's href waits for a click).
const LOADING_ATTRIBUTES = new Set(["src", "srcset", "href", "xlink:href", "poster", "background", "data"]);

function cssWithoutAddresses(css: string): string {
  return css
    .replace(/@import[^;]*;?/gi, "")
    .replace(/url\(\s*(['"]?)(.*?)\1\s*\)/gi, (whole: string, _quote: string, target: string) =>
      KEPT_REFERENCE.test(target) ? whole : "none",
    )
    .replace(/(?:-webkit-)?image-set\([^)]*\)/gi, "none");
}

/** The drawn SVG without anything that would load from an address. */
export function withoutOutsideAddresses(svg: string): string {
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${svg}`, "text/html");
  for (const element of Array.from(doc.body.querySelectorAll("*"))) {
    if (element.localName === "style") {
      element.textContent = cssWithoutAddresses(element.textContent ?? "");
      continue;
    }
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      if (name === "style") {
        const css = cssWithoutAddresses(attribute.value);
        if (css !== attribute.value) element.setAttribute("style", css);
      } else if (
        (LOADING_ATTRIBUTES.has(name) || name.endsWith(":href")) &&
        element.localName !== "a" &&
        !KEPT_REFERENCE.test(attribute.value)
      ) {
        element.remove();
        break;
      }
    }
  }
  return doc.body.innerHTML;
}

let mermaid: Promise<MermaidApi> | null = null;
let config: MermaidConfig = BASE_CONFIG;
let appliedConfig: MermaidConfig | null = null;

function loadMermaid(): Promise<MermaidApi> {
  mermaid ??= import("mermaid").then(
    (module) => module.default,
    (error: unknown) => {
      mermaid = null;
      throw error;
    },
  );
  return mermaid;
}

function isDark(): boolean {
  return typeof document !== "undefined" && document.documentElement.classList.contains("dark");
}

const instance = {
  initialize(next: MermaidConfig) {
    config = { ...BASE_CONFIG, ...next, securityLevel: "strict" };
  },
  async render(id: string, source: string): Promise<{ svg: string }> {
    const api = await loadMermaid();
    const wanted: MermaidConfig = { ...config, theme: isDark() ? "dark" : "default" };
    if (appliedConfig === null || JSON.stringify(appliedConfig) !== JSON.stringify(wanted)) {
      api.initialize(wanted);
      appliedConfig = wanted;
    }
    const { svg } = await api.render(id, source);
    return { svg: withoutOutsideAddresses(svg) };
  },
};

export const diagramRenderer: DiagramPlugin = {
  name: "mermaid",
  type: "diagram",
  language: "mermaid",
  getMermaid(next) {
    if (next) instance.initialize(next as unknown as MermaidConfig);
    return instance;
  },
};
