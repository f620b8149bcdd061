import JSZip from "jszip";
import { describe, expect, it, vi } from "vitest";
import { EngineError, localizeFriendlyError } from "../engine/errors";
import { extractText } from "./extractText";
import { makeDocx, makePptx } from "./test/officeFiles";
import { minimalPdf } from "./test/minimalPdf";
import type { DocumentFile } from "./types";

// A small unpacking budget, so a hostile archive can be built quickly.
vi.mock("./limits", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./limits")>()),
  MAX_UNPACKED_BYTES: 1024 * 1024,
}));

const MIB = 1024 * 1024;

function file(content: Uint8Array | string, name: string, type = ""): File {
  return new File([content as BlobPart], name, { type });
}

async function failure(input: DocumentFile) {
  const error = await extractText(input).then(
    () => null,
    (caught: unknown) => caught,
  );
  expect(error).toBeInstanceOf(EngineError);
  return (error as EngineError).friendly;
}

// As WordPad saves a short German letter: font and colour tables, a generator mark, raw line
// breaks inside a sentence, and windows-1252 escapes for umlauts, quotes, the dash and the euro.
const WORDPAD_LETTER = [
  "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1031{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}",
  "{\\colortbl ;\\red0\\green0\\blue255;}",
  "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 ",
  "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang7 Sehr geehrte Frau M\\'fcller,\\par",
  "\\'84Gr\\'fc\\'dfe\\'93 aus K\\'f6ln \\'96 der Preis",
  " betr\\'e4gt 20 \\'80.\\par",
  "Caf\\u233?\\tab Ende\\par",
  "}",
  "",
].join("\r\n");
const WORDPAD_TEXT = "Sehr geehrte Frau Müller,\n\u201eGrüße\u201c aus Köln \u2013 der Preis beträgt 20 \u20ac.\nCafé\tEnde";

/** The start of an OLE compound file, with the names of the streams its directory lists. */
function compoundFile(...streams: string[]): Uint8Array {
  const header = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new Array<number>(504).fill(0)];
  const names = streams.flatMap((name) => [...name].flatMap((char) => [char.charCodeAt(0), 0]).concat(new Array<number>(16).fill(0)));
  return Uint8Array.from([...header, ...names]);
}

const PPTX_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

describe("extractText reads", () => {
  it.each<[string, () => Promise<File> | File, string, number | undefined]>([
    ["a one-page PDF without a marker", () => file(minimalPdf([{ lines: ["Hello", "World"] }]), "a.pdf"), "Hello\nWorld", 1],
    [
      "a two-page PDF with markers and a blank line between pages",
      () => file(minimalPdf([{ lines: ["One"] }, { lines: ["Two"] }]), "b.pdf", "application/pdf"),
      "--- Page 1 ---\nOne\n\n--- Page 2 ---\nTwo",
      2,
    ],
    ["a Word document", async () => file(await makeDocx(["First", "Second  "]), "cv.docx"), "First\n\nSecond", undefined],
    [
      "slides in deck order, notes without the slide number, empty slides",
      async () =>
        file(
          await makePptx(
            [
              { paragraphs: [["Intro ", "&", " more"], ["Second line"]], notes: ["Say hello"] },
              { paragraphs: [] },
            ],
            { fileNumbers: [3, 1] },
          ),
          "deck",
          PPTX_TYPE,
        ),
      "--- Slide 1 ---\nIntro & more\nSecond line\n\nSpeaker notes:\nSay hello\n\n--- Slide 2 ---\n(no text)",
      2,
    ],
    [
      "slides in number order when the deck lists none",
      async () =>
        file(await makePptx([{ paragraphs: [["Ten"]] }, { paragraphs: [["Two"]] }], { fileNumbers: [10, 2], listed: false }), "d.pptx"),
      "--- Slide 1 ---\nTwo\n\n--- Slide 2 ---\nTen",
      2,
    ],
    [
      "HTML without its scripts",
      () => file("<html><body><h1>Title</h1><script>const key = 'x';</script><p>Text &amp; more</p></body></html>", "p.html"),
      "Title\nText & more",
      undefined,
    ],
    ["a CSV without a type", () => file("a,b\r\n1,2\r\n", "data.csv"), "a,b\n1,2", undefined],
    ["a file without extension or type", () => file("just words", "notes"), "just words", undefined],
    ["UTF-8 without its byte-order mark", () => file(new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]), "bom.txt"), "hi", undefined],
    [
      "Latin-1 text as windows-1252",
      () => file(new Uint8Array([0x47, 0x72, 0xfc, 0xdf, 0x65, 0x20, 0x96, 0x20, 0xe9, 0x74, 0xe9]), "old.txt", "text/plain"),
      "Grüße – été",
      undefined,
    ],
    ["RTF as text", () => file("{\\rtf1\\ansi Hello\\par World}", "letter.rtf", "application/rtf"), "Hello\nWorld", undefined],
    ["a WordPad letter", () => file(WORDPAD_LETTER, "brief.rtf", "application/rtf"), WORDPAD_TEXT, undefined],
    [
      "a Word document's tabs and soft line breaks",
      async () => file(await makeDocx(["Name\tAnna Berg\nStraße 1\tBerlin", "Zweiter Absatz"]), "adresse.docx"),
      "Name\tAnna Berg\nStraße 1\tBerlin\n\nZweiter Absatz",
      undefined,
    ],
    ["a .rtf file that is no RTF, normalised", () => file("Notiz  \r\n\r\n\r\n\r\nEnde\u0000  ", "notiz.rtf"), "Notiz\n\nEnde", undefined],
  ])("%s", async (_label, make, text, pages) => {
    const result = await extractText(await make());
    expect(result.text).toBe(text);
    expect(result.pages).toBe(pages);
  });
});

describe("extractText refuses", () => {
  const tooLarge = { name: "big.pdf", type: "application/pdf", size: 20 * MIB + 1 } as unknown as DocumentFile;

  it.each<[string, () => Promise<DocumentFile> | DocumentFile, string, string, [string, string]]>([
    ["a file over 20 MB", () => tooLarge, "File is too large", "\u201cbig.pdf\u201d is 20.0 MB. Files must be 20 MB or smaller.", ["Datei zu groß", "„big.pdf“ ist 20.0 MB groß. Dateien dürfen höchstens 20 MB groß sein."]],
    [
      "an image",
      () => file("x", "photo.PNG"),
      "This is an image",
      "\u201cphoto.PNG\u201d is a picture \u2014 attach it as an image so a vision model can look at it.",
      ["Das ist ein Bild", "„photo.PNG“ ist ein Bild. Fügen Sie es als Bild an, damit ein Modell mit Bilderkennung es ansehen kann."],
    ],
    ["an old Word file", () => file("x", "old.doc"), "Old Word format", "\u201cold.doc\u201d is a legacy .doc file. Save it as .docx or PDF and attach it again.", ["Altes Word-Format", "„old.doc“ ist eine Datei im alten .doc-Format. Speichern Sie sie als .docx oder PDF und fügen Sie sie erneut an."]],
    [
      "an old PowerPoint file",
      () => file("x", "old.ppt"),
      "Old PowerPoint format",
      "\u201cold.ppt\u201d is a legacy .ppt file. Save it as .pptx or PDF and attach it again.",
      ["Altes PowerPoint-Format", "„old.ppt“ ist eine Datei im alten .ppt-Format. Speichern Sie sie als .pptx oder PDF und fügen Sie sie erneut an."],
    ],
    ["a spreadsheet", () => file("x", "t.xlsx"), "Spreadsheets aren't supported", "Export \u201ct.xlsx\u201d as CSV and attach that instead.", ["Tabellen werden nicht unterstützt", "Exportieren Sie „t.xlsx“ als CSV und fügen Sie diese Datei an."]],
    [
      "a typed file of no known kind",
      () => file("x", "a.zip", "application/zip"),
      "Unsupported file type",
      "\u201ca.zip\u201d can't be read. Supported: PDF, Word (.docx), PowerPoint (.pptx), text, Markdown, CSV, code and images.",
      ["Dateityp nicht unterstützt", "„a.zip“ kann nicht gelesen werden. Unterstützt werden PDF, Word (.docx), PowerPoint (.pptx), Text, Markdown, CSV, Code und Bilder."],
    ],
    ["an empty blob, named \u201cfile\u201d", () => new Blob([]), "The file is empty", "\u201cfile\u201d has no content.", ["Die Datei ist leer", "„file“ hat keinen Inhalt."]],
    [
      "a binary file without extension",
      () => file(new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0, 0, 0, 0, 0x14, 0, 1, 2]), "notes", "application/octet-stream"),
      "Unsupported file type",
      "\u201cnotes\u201d looks like a binary file and can't be read as text.",
      ["Dateityp nicht unterstützt", "„notes“ ist offenbar eine Binärdatei und kann nicht als Text gelesen werden."],
    ],
    ["a text of blanks", () => file(" \n\t\n ", "blank.md"), "No readable text", "No readable text was found in \u201cblank.md\u201d.", ["Kein lesbarer Text", "In „blank.md“ wurde kein lesbarer Text gefunden."]],
    [
      "a PDF of images only",
      () => file(minimalPdf([{}, {}]), "scan.pdf"),
      "No text in this PDF",
      "\u201cscan.pdf\u201d looks like a scan (images only), so there is no text to read. Attach it to a question with a model that can read images.",
      ["Kein Text in diesem PDF", "„scan.pdf“ ist offenbar ein Scan (nur Bilder) und enthält keinen Text. Stellen Sie Ihre Frage mit einem Modell, das Bilder lesen kann."],
    ],
    [
      "a PDF locked by a password",
      () => file(minimalPdf([{ lines: ["secret"] }], { encrypted: true }), "locked.pdf"),
      "Protected file",
      "\u201clocked.pdf\u201d is password-protected. Remove the protection and try again.",
      ["Geschützte Datei", "„locked.pdf“ ist mit einem Passwort geschützt. Entfernen Sie den Schutz und fügen Sie die Datei dann erneut hinzu."],
    ],
    [
      "a damaged PDF",
      () => file("%PDF-1.4 garbage", "bad.pdf"),
      "Couldn't read the file",
      "\u201cbad.pdf\u201d could not be read. It may be damaged or in an unexpected format.",
      ["Datei nicht lesbar", "„bad.pdf“ konnte nicht gelesen werden. Die Datei ist vielleicht beschädigt oder hat ein unerwartetes Format."],
    ],
    [
      "a Word document protected by a password",
      () => file(compoundFile("EncryptionInfo", "EncryptedPackage"), "geheim.docx"),
      "Protected file",
      "\u201cgeheim.docx\u201d is password-protected. Remove the protection and try again.",
      ["Geschützte Datei", "„geheim.docx“ ist mit einem Passwort geschützt. Entfernen Sie den Schutz und fügen Sie die Datei dann erneut hinzu."],
    ],
    [
      "a deck protected by a password, named by its type only",
      () => file(compoundFile(), "deck", PPTX_TYPE),
      "Protected file",
      "\u201cdeck\u201d is password-protected. Remove the protection and try again.",
      ["Geschützte Datei", "„deck“ ist mit einem Passwort geschützt. Entfernen Sie den Schutz und fügen Sie die Datei dann erneut hinzu."],
    ],
    [
      "an old Word file renamed to .docx",
      () => file(compoundFile("WordDocument", "1Table"), "alt.docx"),
      "Old Word format",
      "\u201calt.docx\u201d is a legacy .doc file. Save it as .docx or PDF and attach it again.",
      ["Altes Word-Format", "„alt.docx“ ist eine Datei im alten .doc-Format. Speichern Sie sie als .docx oder PDF und fügen Sie sie erneut an."],
    ],
    [
      "a document that is no archive",
      () => file("not a zip", "bad.docx"),
      "Couldn't read the file",
      "\u201cbad.docx\u201d could not be read. It may be damaged or in an unexpected format.",
      ["Datei nicht lesbar", "„bad.docx“ konnte nicht gelesen werden. Die Datei ist vielleicht beschädigt oder hat ein unerwartetes Format."],
    ],
  ])("%s", async (_label, make, title, message, german) => {
    const friendly = await failure(await make());
    expect(friendly).toMatchObject({ kind: "input", title, message });
    // The German screens show each kind with its own text and the file name.
    const shown = localizeFriendlyError(friendly);
    expect([shown.title, shown.message]).toEqual(german);
  });

  it("tells a scanned PDF by its code and keeps the reader's reason as detail", async () => {
    expect((await failure(file(minimalPdf([{}]), "scan.pdf"))).code).toBe("pdf-no-text");
    expect((await failure(file("%PDF-1.4 garbage", "bad.pdf"))).detail).toBeTruthy();
  });

  it.each([
    ["a Word document", async (zeros: Uint8Array) => makeDocx(["text"], { "word/media/zeros.bin": zeros })],
    [
      "a deck",
      async (zeros: Uint8Array) => {
        const zip = await JSZip.loadAsync(await makePptx([{ paragraphs: [["text"]] }]));
        zip.file("ppt/slides/slide1.xml", zeros);
        return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
      },
    ],
  ])("stops unpacking %s that inflates past the budget", async (label, build) => {
    const archive = await build(new Uint8Array(2 * MIB));
    expect(archive.length).toBeLessThan(64 * 1024);
    const name = label === "a deck" ? "bomb.pptx" : "bomb.docx";
    const friendly = await failure(file(archive, name));
    expect(friendly).toMatchObject({ title: "File is too large" });
    expect(friendly.detail).toMatch(/unpacks to more than 1 MB/);
    expect(localizeFriendlyError(friendly)).toMatchObject({ title: "Datei zu groß", message: `„${name}“ entpackt sich auf mehr als 1.0 MB und ist zu groß zum Lesen.` });
  });
});
