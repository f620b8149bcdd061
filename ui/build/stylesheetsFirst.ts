// The page's head links the entry's stylesheet after its module script (Vite's order). The
// stylesheet holds up the page's first screen (the inline script that shows the saved copy waits
// for it), the module script does not (it runs once the document is parsed); but the module
// script's tag already sets the browser's module loader to work, and the stylesheet is asked for
// only after that. The build puts the head's stylesheet links before its module scripts.
import type { Plugin } from "vite";

const HEAD = /<head>([\s\S]*?)<\/head>/;
const STYLESHEET = /[ \t]*<link rel="stylesheet"[^>]*>\n?/g;
const MODULE_SCRIPT = /[ \t]*<script type="module"[^>]*><\/script>\n?/;

/** The page with the head's stylesheet links moved before its first module script. */
export function stylesheetsFirst(html: string): string {
  return html.replace(HEAD, (head, inside: string) => {
    const script = MODULE_SCRIPT.exec(inside);
    const links = inside.match(STYLESHEET);
    if (!script || !links) return head;
    const before = inside.slice(0, script.index);
    if (links.every((link) => before.includes(link))) return head;
    const rest = inside.replace(STYLESHEET, "");
    const at = rest.search(MODULE_SCRIPT);
    return `<head>${rest.slice(0, at)}${links.join("")}${rest.slice(at)}</head>`;
  });
}

/** The Vite step that reorders the built page's head. */
export function stylesheetsFirstPlugin(): Plugin {
  return {
    name: "sorvanta-stylesheets-first",
    transformIndexHtml: { order: "post", handler: stylesheetsFirst },
  };
}
