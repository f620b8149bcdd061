// Sources cited by a provider (web search results, grounding links, URL annotations), gathered
// from its events and appended to the answer as a line of Markdown links.

export interface Citation {
  url: string;
  title?: string;
}

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

const MAX_SOURCES = 8;
const LABEL_LIMIT = 80;

function wellFormedUrl(url: string): boolean {
  if (!/^https?:\/\/\S+$/i.test(url)) return false;
  try {
    new URL(url);
    return true;
  } catch {
    return false;
  }
}

function sameSourceKey(url: string): string {
  return url.replace(/#.*$/, "").replace(/\/+$/, "").toLowerCase();
}

function fromObject(value: Loose): Citation | undefined {
  const inner = isObject(value.url_citation) ? value.url_citation : undefined;
  if (inner) return { url: str(inner.url) ?? "", title: str(inner.title) };
  const type = str(value.type);
  if (type !== undefined && !/citation|web_search_result|url/i.test(type)) return undefined;
  return { url: str(value.url) ?? str(value.uri) ?? "", title: str(value.title) };
}

/** Collects the distinct sources of one reply, in the order they first appear. */
export class SourceCollector {
  private readonly sources: Citation[] = [];
  private readonly byKey = new Map<string, Citation>();

  get size(): number {
    return this.sources.length;
  }

  list(): Citation[] {
    return this.sources.map((s) => ({ ...s }));
  }

  add(candidate: Citation | undefined): void {
    if (!candidate) return;
    const url = candidate.url.trim();
    if (!wellFormedUrl(url)) return;
    const title = candidate.title?.trim() || undefined;
    const key = sameSourceKey(url);
    const known = this.byKey.get(key);
    if (known) {
      if (!known.title && title) known.title = title;
      return;
    }
    const source: Citation = title ? { url, title } : { url };
    this.byKey.set(key, source);
    this.sources.push(source);
  }

  private addEntry(entry: unknown): void {
    if (typeof entry === "string") this.add({ url: entry });
    else if (isObject(entry)) this.add(fromObject(entry));
  }

  private addEach(entries: unknown): void {
    for (const entry of list(entries)) this.addEntry(entry);
  }

  /** Gathers the sources of one event or whole reply. */
  collect(json: unknown): void {
    if (!isObject(json)) return;
    this.addEach(json.citations);
    for (const result of list(json.search_results)) {
      if (isObject(result)) this.add({ url: str(result.url) ?? "", title: str(result.title) });
    }
    for (const choice of list(json.choices)) {
      if (!isObject(choice)) continue;
      for (const part of [choice.message, choice.delta]) {
        if (!isObject(part)) continue;
        for (const annotation of list(part.annotations)) if (isObject(annotation)) this.addEntry(annotation);
        this.addEach(part.citations);
      }
    }
    if (json.type === "response.output_text.annotation.added") this.addEntry(json.annotation);
    const outputs = [...list(json.output), ...(isObject(json.response) ? list(json.response.output) : [])];
    for (const item of outputs) {
      if (!isObject(item)) continue;
      for (const part of list(item.content)) if (isObject(part)) this.addEach(part.annotations);
    }
    if (isObject(json.delta) && json.delta.type === "citations_delta") this.addEntry(json.delta.citation);
    for (const entry of list(json.content)) if (isObject(entry)) this.addEach(entry.citations);
    if (isObject(json.content_block)) this.addEach(json.content_block.citations);
    for (const candidate of list(json.candidates)) {
      if (!isObject(candidate) || !isObject(candidate.groundingMetadata)) continue;
      for (const chunk of list(candidate.groundingMetadata.groundingChunks)) {
        if (!isObject(chunk) || !isObject(chunk.web)) continue;
        this.add({ url: str(chunk.web.uri) ?? str(chunk.web.url) ?? "", title: str(chunk.web.title) });
      }
    }
  }

  /** The sources line for an answer; empty when every source is already linked in it. */
  block(answer: string): string {
    const entries: string[] = [];
    const labels = new Map<string, number>();
    for (const source of this.sources) {
      if (entries.length >= MAX_SOURCES) break;
      if (answer.includes(source.url)) continue;
      const label = sourceLabel(source);
      const seen = (labels.get(label) ?? 0) + 1;
      labels.set(label, seen);
      entries.push(`[${seen > 1 ? `${label} (${seen})` : label}](${escapeLinkUrl(source.url)})`);
    }
    return entries.length > 0 ? `\n\n**Sources** · ${entries.join(" · ")}` : "";
  }
}

function isGoogleHost(host: string): boolean {
  return /(^|\.)google(usercontent)?\.[a-z.]+$/i.test(host) || /(^|\.)vertexaisearch\.cloud\.google\.com$/i.test(host);
}

function sourceLabel(source: Citation): string {
  let label: string;
  try {
    label = new URL(source.url).hostname.replace(/^www\./i, "");
  } catch {
    label = "";
  }
  // Search-grounding links point at a redirect host; the title names the real site.
  if (isGoogleHost(label) && source.title && /^[a-z0-9-]+(\.[a-z0-9-]+)+$/i.test(source.title.trim())) {
    label = source.title.trim();
  }
  label = label.replace(/[[\]\\]/g, "").replace(/\s+/g, " ").trim().slice(0, LABEL_LIMIT);
  return label || "source";
}

function escapeLinkUrl(url: string): string {
  return url.replace(/\s/g, "%20").replace(/\(/g, "%28").replace(/\)/g, "%29").replace(/</g, "%3C").replace(/>/g, "%3E");
}
