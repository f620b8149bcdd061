// DOCX and PPTX archives built in the test, holding only the parts the readers look at.
import JSZip from "jszip";

function xmlEscape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"';
const P = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
const R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const RELS = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"';

export async function makeDocx(paragraphs: string[], extra: Record<string, Uint8Array | string> = {}): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    "[Content_Types].xml",
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      "</Types>",
  );
  zip.file(
    "_rels/.rels",
    `<?xml version="1.0" encoding="UTF-8"?><Relationships ${RELS}>` +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
      "</Relationships>",
  );
  // A tab in a paragraph becomes Word's tab element, a line break its soft break.
  const runText = (text: string) =>
    `<w:t xml:space="preserve">${xmlEscape(text)
      .replace(/\t/g, '</w:t><w:tab/><w:t xml:space="preserve">')
      .replace(/\n/g, '</w:t><w:br/><w:t xml:space="preserve">')}</w:t>`;
  const body = paragraphs.map((text) => `<w:p><w:r>${runText(text)}</w:r></w:p>`).join("");
  zip.file("word/document.xml", `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>${body}</w:body></w:document>`);
  for (const [path, content] of Object.entries(extra)) zip.file(path, content);
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

export interface SlideSpec {
  /** Paragraphs of the slide; each may hold several runs. */
  paragraphs: string[][];
  notes?: string[];
}

function paragraphsXml(paragraphs: string[][]): string {
  return paragraphs
    .map((runs) => `<a:p>${runs.map((run) => `<a:r><a:rPr lang="en-US"/><a:t>${xmlEscape(run)}</a:t></a:r>`).join("")}</a:p>`)
    .join("");
}

function slideXml(paragraphs: string[][], root = "p:sld"): string {
  return (
    `<?xml version="1.0" encoding="UTF-8"?><${root} ${A} ${P} ${R}><p:cSld><p:spTree><p:sp><p:txBody>` +
    `${paragraphsXml(paragraphs)}</p:txBody></p:sp></p:spTree></p:cSld></${root}>`
  );
}

/**
 * A deck whose slide files are numbered `fileNumbers` (default 1..n) and listed in the
 * presentation in the given order; `listed: false` leaves the slide list out.
 */
export async function makePptx(
  slides: SlideSpec[],
  options: { fileNumbers?: number[]; listed?: boolean } = {},
): Promise<Uint8Array> {
  const zip = new JSZip();
  const numbers = options.fileNumbers ?? slides.map((_slide, i) => i + 1);
  const presentationRels: string[] = [];
  const slideList: string[] = [];
  slides.forEach((slide, i) => {
    const n = numbers[i];
    zip.file(`ppt/slides/slide${n}.xml`, slideXml(slide.paragraphs));
    presentationRels.push(
      `<Relationship Id="rId${n + 10}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide${n}.xml"/>`,
    );
    slideList.push(`<p:sldId id="${255 + n}" r:id="rId${n + 10}"/>`);
    if (slide.notes) {
      zip.file(`ppt/notesSlides/notesSlide${n}.xml`, slideXml([...slide.notes.map((line) => [line]), [String(n)]], "p:notes"));
      zip.file(
        `ppt/slides/_rels/slide${n}.xml.rels`,
        `<?xml version="1.0" encoding="UTF-8"?><Relationships ${RELS}>` +
          `<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide" Target="../notesSlides/notesSlide${n}.xml"/>` +
          "</Relationships>",
      );
    }
  });
  if (options.listed !== false) {
    zip.file(
      "ppt/presentation.xml",
      `<?xml version="1.0" encoding="UTF-8"?><p:presentation ${A} ${P} ${R}><p:sldIdLst>${slideList.join("")}</p:sldIdLst></p:presentation>`,
    );
    zip.file("ppt/_rels/presentation.xml.rels", `<?xml version="1.0" encoding="UTF-8"?><Relationships ${RELS}>${presentationRels.join("")}</Relationships>`);
  }
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}
