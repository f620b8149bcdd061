// The built page's own stylesheet link and module script, which the first screen's head script
// takes the place of and compares a saved copy against (see src/shell/firstScreen.ts).
import type { PageFiles } from "../src/shell/firstScreen";

const HEAD = /<head>([\s\S]*?)<\/head>/;
const STYLESHEET = /<link rel="stylesheet"[^>]*\bhref="([^"]+)"[^>]*>/g;
const MODULE_SCRIPT = /<script type="module"[^>]*\bsrc="([^"]+)"[^>]*><\/script>/;

/**
 * The head's one stylesheet link (its whole tag) and the addresses of it and of the module
 * script, or null when the head links no stylesheet (the development server's page). A head
 * with more than one stylesheet, or with a stylesheet and no module script, is not this build's.
 */
export function pageFiles(html: string): { link: string; files: PageFiles } | null {
  const head = HEAD.exec(html)?.[1] ?? "";
  const links = [...head.matchAll(STYLESHEET)];
  if (links.length === 0) return null;
  const script = MODULE_SCRIPT.exec(head);
  if (links.length > 1 || !script) throw new Error(`the page's head is not the one the first screen expects:\n${head}`);
  return { link: links[0][0], files: { sheet: links[0][1], script: script[1] } };
}
