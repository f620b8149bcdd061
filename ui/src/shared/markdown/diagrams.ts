// Mermaid diagrams in answers. Mermaid and its layout libraries are large: they load the first
// time an answer holds a diagram. Strict security: the diagram source cannot run script or
// carry HTML labels.
import type { DiagramPlugin } from "streamdown/core";

type MermaidApi = (typeof import("mermaid"))["default"];
type MermaidConfig = import("mermaid").MermaidConfig;

const BASE_CONFIG: MermaidConfig = {
  startOnLoad: false,
  securityLevel: "strict",
  suppressErrorRendering: true,
  fontFamily: "inherit",
};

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
    return { svg };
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
