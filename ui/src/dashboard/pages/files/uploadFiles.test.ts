import { beforeEach, describe, expect, it, vi } from "vitest";
import { db } from "../../../db";
import { MAX_UPLOAD_BYTES } from "../../kit/constants";
import { uploadFiles, uploadMime, type UploadItem } from "./uploadFiles";

function file(name: string, content: string, type = "text/plain", size?: number): File {
  const made = new File([content], name, { type });
  if (size !== undefined) Object.defineProperty(made, "size", { value: size });
  return made;
}

beforeEach(async () => {
  await db.wipe();
});

describe("uploadFiles", () => {
  it("stores what it can, keeps every failure with its reason and reports each step as a fresh list", async () => {
    const reports: UploadItem[][] = [];
    const files = [
      file("empty.txt", ""),
      file("huge.pdf", "x", "application/pdf", 25 * 1024 * 1024),
      file("old.doc", "binary", "application/msword"),
      file("notes.md", "# Agenda\nBudget review", ""),
    ];
    const { created, failed } = await uploadFiles(files, (items) => reports.push(items), { autoAttach: true });

    expect(created.map((row) => [row.name, row.mime, row.size, row.text, row.autoAttach])).toEqual([
      ["notes.md", "text/markdown", 22, "# Agenda\nBudget review", true],
    ]);
    expect(failed.map((item) => [item.name, item.status, item.error])).toEqual([
      ["empty.txt", "error", "„empty.txt“ ist leer."],
      ["huge.pdf", "error", "„huge.pdf“ ist 25 MB groß — Dateien dürfen höchstens 20 MB groß sein."],
      ["old.doc", "error", "„old.doc“ ist eine Datei im alten .doc-Format. Speichern Sie sie als .docx oder PDF und fügen Sie sie erneut an."],
    ]);

    // The first report has every item queued; the last one the final states.
    expect(reports[0].map((item) => item.status)).toEqual(["queued", "queued", "queued", "queued"]);
    const last = reports.at(-1)!;
    expect(last.map((item) => item.status)).toEqual(["error", "error", "error", "done"]);
    expect(last[3].fileId).toBe(created[0].id);
    // notes.md went through extracting and saving, in that order.
    const notes = reports.map((items) => items[3].status).filter((s, i, all) => s !== all[i - 1]);
    expect(notes).toEqual(["queued", "extracting", "saving", "done"]);
    // Every report is a copy: changing one never touches the next.
    reports[0][0].status = "done";
    expect(reports[1][0].status).not.toBe("done");

    const { items } = await db.files.list();
    expect(items.map((row) => row.name)).toEqual(["notes.md"]);
  });

  it("a file of exactly the limit passes the size check; one byte more does not", async () => {
    const extract = vi.fn(async () => ({ text: "contents" }));
    const create = vi.fn(async (input: { name: string }) => ({ ...input, id: input.name }) as never);
    const { created, failed } = await uploadFiles(
      [file("edge.txt", "a", "text/plain", MAX_UPLOAD_BYTES), file("over.txt", "a", "text/plain", MAX_UPLOAD_BYTES + 1)],
      undefined,
      {},
      { extract, create },
    );
    expect(created).toHaveLength(1);
    expect(extract).toHaveBeenCalledTimes(1);
    expect(failed[0]).toMatchObject({ name: "over.txt", error: "„over.txt“ ist 20.000001 MB groß — Dateien dürfen höchstens 20 MB groß sein." });
  });

  it("a failed save or an unexpected reader failure loses nothing: the next files are still stored", async () => {
    const create = vi.spyOn(db.files, "create").mockRejectedValueOnce(new Error("database is locked"));
    const { created, failed } = await uploadFiles([
      file("first.txt", "one"),
      file("second.txt", "two"),
      file("blank.txt", "   \n  "),
      file("third.csv", "a,b\n1,2", ""),
    ]);
    expect(create).toHaveBeenCalledTimes(3);
    expect(created.map((row) => [row.name, row.mime])).toEqual([
      ["second.txt", "text/plain"],
      ["third.csv", "text/csv"],
    ]);
    expect(failed.map((item) => item.name)).toEqual(["first.txt", "blank.txt"]);
    // A database failure is told in the general German wording, never as an empty text.
    expect(failed[0].error).toMatch(/\S/);
    expect(failed[0].error).not.toContain("database is locked");
    expect(failed[1].error).toMatch(/blank\.txt/);
    expect((await db.files.list()).items.map((row) => row.name).sort()).toEqual(["second.txt", "third.csv"]);
  });

  it.each([
    ["notes.MD", "", "text/markdown"],
    ["deck.pptx", "", "application/vnd.openxmlformats-officedocument.presentationml.presentation"],
    ["page.html", "", "text/html"],
    ["script.py", "", "text/plain"],
    ["README", "", "text/plain"],
    ["data.json", "application/x-custom", "application/x-custom"],
  ])("the stored type of %s (browser type %j) is %s", (name, type, expected) => {
    expect(uploadMime({ name, type })).toBe(expected);
  });
});
