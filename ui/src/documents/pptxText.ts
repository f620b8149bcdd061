// Text of a PowerPoint deck: slides in deck order, each with its speaker notes.
import { decodeEntities, replaceTags, tagAttributes } from "./markupText";
import { normalizeText } from "./textDecoding";
import type { ExtractedText } from "./types";
import { openZipArchive, type ZipArchive } from "./zipArchive";

/** Resolves a relationship target against the folder of the part that names it. */
export function resolveTarget(base: string, target: string): string {
  const fromRoot = target.startsWith("/");
  const parts = fromRoot ? [] : base.split("/").filter((part) => part !== "" && part !== ".");
  for (const part of target.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "." && part !== "") parts.push(part);
  }
  return parts.join("/");
}

/** Relationship id → target of a relationships part. */
function relationships(xml: string | null): Map<string, string> {
  const map = new Map<string, string>();
  if (xml === null) return map;
  replaceTags(xml, (tag) => {
    if (!tag.closing && tag.name === "relationship") {
      const attributes = tagAttributes(tag.source);
      const id = attributes.get("Id");
      const target = attributes.get("Target");
      if (id !== undefined && target !== undefined) map.set(id, decodeEntities(target));
    }
    return "";
  }, () => "");
  return map;
}

/** Relationship ids of the deck's slide list, in order. */
function slideIds(xml: string | null): string[] {
  const ids: string[] = [];
  if (xml === null) return ids;
  replaceTags(xml, (tag) => {
    if (!tag.closing && /(^|:)sldid$/.test(tag.name)) {
      for (const [name, value] of tagAttributes(tag.source)) {
        if (/:id$/i.test(name)) ids.push(value);
      }
    }
    return "";
  }, () => "");
  return ids;
}

const SLIDE_ENTRY = /^ppt\/slides\/slide(\d+)\.xml$/;

async function slidePaths(archive: ZipArchive): Promise<string[]> {
  const rels = relationships(await archive.text("ppt/_rels/presentation.xml.rels"));
  const listed = slideIds(await archive.text("ppt/presentation.xml"))
    .map((id) => rels.get(id))
    .filter((target): target is string => target !== undefined)
    .map((target) => resolveTarget("ppt", target));
  if (listed.length > 0) return listed;
  return archive
    .names()
    .map((name) => ({ name, match: SLIDE_ENTRY.exec(name) }))
    .filter((entry) => entry.match !== null)
    .sort((a, b) => Number(a.match?.[1]) - Number(b.match?.[1]))
    .map((entry) => entry.name);
}

/** The text of each `a:t` element of one paragraph chunk, concatenated. */
function runText(chunk: string): string {
  const out: string[] = [];
  let from = 0;
  for (;;) {
    const open = chunk.indexOf("<a:t", from);
    if (open < 0) break;
    const next = chunk.charAt(open + 4);
    const openEnd = chunk.indexOf(">", open);
    if (openEnd < 0) break;
    from = openEnd + 1;
    if ((next !== ">" && next !== " " && next !== "/") || chunk.charAt(openEnd - 1) === "/") continue;
    const close = chunk.indexOf("</a:t>", from);
    if (close < 0) break;
    out.push(decodeEntities(chunk.slice(from, close)));
    from = close + 6;
  }
  return out.join("");
}

/** Lines of a slide or notes part: one per paragraph that has text. */
export function slideLines(xml: string): string[] {
  return xml
    .split("</a:p>")
    .map(runText)
    .filter((line) => line.trim() !== "");
}

async function notesOf(archive: ZipArchive, slidePath: string): Promise<string> {
  const file = slidePath.slice(slidePath.lastIndexOf("/") + 1);
  const rels = relationships(await archive.text(`ppt/slides/_rels/${file}.rels`));
  const target = [...rels.values()].find((value) => value.includes("notesSlide"));
  if (target === undefined) return "";
  const xml = await archive.text(resolveTarget("ppt/slides", target));
  if (xml === null) return "";
  const lines = slideLines(xml);
  const number = lines.findIndex((line) => /^\d+$/.test(line.trim()));
  if (number >= 0) lines.splice(number, 1);
  return lines.join("\n").trim();
}

export async function readPptxText(bytes: Uint8Array): Promise<ExtractedText> {
  const archive = await openZipArchive(bytes);
  const blocks: string[] = [];
  for (const path of await slidePaths(archive)) {
    const xml = await archive.text(path);
    if (xml === null) continue;
    const body = slideLines(xml).join("\n");
    const notes = await notesOf(archive, path);
    let block = `--- Slide ${blocks.length + 1} ---\n${body || "(no text)"}`;
    if (notes) block += `\n\nSpeaker notes:\n${notes}`;
    blocks.push(block);
  }
  return { text: normalizeText(blocks.join("\n\n")), pages: blocks.length };
}
