import { describe, expect, it } from "vitest";
import { TEXT_EXTENSIONS, documentKind, fileExtension } from "./fileKinds";

describe("fileExtension", () => {
  it.each([
    ["report.PDF", "pdf"],
    ["C:\\Users\\me\\Notes.Final.MD", "md"],
    ["src/app/Dockerfile", "dockerfile"],
    ["Makefile", "makefile"],
    ["notes", ""],
    ["dir.d/notes", ""],
    [".gitignore", "gitignore"],
  ])("%s → %s", (name, ext) => expect(fileExtension(name)).toBe(ext));

  it("knows 110 text extensions", () => expect(TEXT_EXTENSIONS.size).toBe(110));
});

describe("documentKind", () => {
  it.each([
    ["a.pdf", "", "pdf"],
    ["download", "application/pdf", "pdf"],
    ["cv.docx", "", "docx"],
    ["deck.pptx", "application/octet-stream", "pptx"],
    ["old.doc", "", "legacy-doc"],
    ["x", "application/msword", "legacy-doc"],
    ["old.ppt", "", "legacy-ppt"],
    ["sheet.xlsx", "", "spreadsheet"],
    ["x", "application/vnd.oasis.opendocument.spreadsheet", "spreadsheet"],
    ["x", "application/vnd.ms-excel", "spreadsheet"],
    ["page.htm", "", "html"],
    ["x", "text/html", "html"],
    ["logo.svg", "", "image"],
    ["x", "image/svg+xml", "image"],
    ["data.csv", "", "text"],
    ["x", "application/x-yaml", "text"],
    ["x", "text/plain", "text"],
    ["build.gradle", "", "text"],
    ["letter.rtf", "application/rtf", "text"],
    // The extension wins over a type that names another kind.
    ["table.csv", "application/vnd.ms-excel", "spreadsheet"],
    ["notes", "", "unsupported"],
    ["archive.zip", "application/zip", "unsupported"],
  ])("%s (%s) → %s", (name, type, kind) => expect(documentKind(name, type)).toBe(kind));
});
