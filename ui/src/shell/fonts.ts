// The sans font list names families of several systems; a page looks every one of them up
// before its first text paints, and the missing ones cost as much as the found ones, in every
// size and weight the page sets. The overlay therefore finds out which of them this system has
// (before its first render when nothing brought the list, before the default first screen shows
// when that does, else after its first paint) and sets
// that shorter list as --font-sans-installed on the html element (the stylesheet's --font-sans
// prefers it). A family is kept when text set in it, with a generic family behind it, measures
// otherwise than the generic family alone: that is the browser's own answer to whether it
// would use the family. The faces shown stay the same; the saved first screen carries the
// property to the next start.

export const FONT_STACK_PROPERTY = "--font-sans-stack";
export const INSTALLED_FONTS_PROPERTY = "--font-sans-installed";

/** The text the families are measured with. */
export const FONT_SAMPLE = "mmmmmmmmmmlliiWW@#Öß0123 Quizdeltagerne spiste jordbær";

// splitFamilies, familySearch and canvasMeasure stand alone (no module scope beyond their
// defaults): the default first screen's inline script carries their sources.

/** The families of a CSS font-family list, as written (quotes kept), split at top-level commas. */
export function splitFamilies(list: string): string[] {
  const families: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (const char of list) {
    if (quote) {
      current += char;
      if (char === quote) quote = null;
    } else if (char === '"' || char === "'") {
      quote = char;
      current += char;
    } else if (char === ",") {
      families.push(current.trim());
      current = "";
    } else current += char;
  }
  families.push(current.trim());
  return families.filter((family) => family !== "");
}

/** The width `text` takes in `font` (a CSS font shorthand). */
export type Measure = (font: string) => number;

/**
 * The list with only the families `measure` shows to be there (generic families always stay),
 * in their order, as the generator's result; it yields before trying each family.
 */
export function* familySearch(list: string, measure: Measure, split: (list: string) => string[] = splitFamilies): Generator<undefined, string, undefined> {
  const generic = ["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded", "math", "emoji", "fangsong"];
  const baselines = ["monospace", "serif"].map((family) => ({ family, width: measure(`72px ${family}`) }));
  const kept: string[] = [];
  for (const family of split(list)) {
    if (generic.includes(family.toLowerCase())) {
      kept.push(family);
      continue;
    }
    yield;
    if (baselines.some(({ family: fallback, width }) => measure(`72px ${family}, ${fallback}`) !== width)) kept.push(family);
  }
  return kept.join(", ");
}

/**
 * The list with only the families `measure` shows to be there (generic families always stay),
 * in their order; one family is tried per step, each step after `pause`.
 */
export async function installedFamilies(list: string, measure: Measure, pause: () => Promise<void>): Promise<string> {
  const steps = familySearch(list, measure);
  for (let step = steps.next(); ; step = steps.next()) {
    if (step.done) return step.value;
    await pause();
  }
}

/** The width text takes in a font on the page's canvas; null without a canvas. */
export function canvasMeasure(doc: Document, sample: string = FONT_SAMPLE): Measure | null {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = doc.createElement("canvas").getContext("2d");
  } catch {
    return null;
  }
  if (!context) return null;
  return (font) => {
    context.font = font;
    return context.measureText(sample).width;
  };
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Whether the html element carries a narrowed list (the saved first screen brings one). */
export function hasNarrowedList(doc: Document): boolean {
  return doc.documentElement.style.getPropertyValue(INSTALLED_FONTS_PROPERTY).trim() !== "";
}

/**
 * Sets --font-sans-installed on the html element from the stylesheet's full list; `done` hears
 * when it has been set or changed. A page without a canvas or without the list changes nothing.
 */
export async function narrowFontList(doc: Document, done: () => void, pause: () => Promise<void> = nextTask): Promise<void> {
  const html = doc.documentElement;
  const list = getComputedStyle(html).getPropertyValue(FONT_STACK_PROPERTY).trim();
  const measure = list ? canvasMeasure(doc) : null;
  if (!measure) return;
  const installed = await installedFamilies(list, measure, pause);
  if (!installed || html.style.getPropertyValue(INSTALLED_FONTS_PROPERTY).trim() === installed) return;
  html.style.setProperty(INSTALLED_FONTS_PROPERTY, installed);
  done();
}
