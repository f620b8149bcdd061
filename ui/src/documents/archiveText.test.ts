import { afterEach, describe, expect, it, vi } from "vitest";
import { localizeFriendlyError } from "../engine/errors";
import { readArchiveText, type ArchiveReply, type ArchiveWorker } from "./archiveText";
import { unreadableFile } from "./extractionErrors";
import { makeDocx } from "./test/officeFiles";
import { ReadTimeLimitError, UnpackLimitError } from "./zipArchive";

afterEach(() => vi.useRealTimers());

/** A worker as the page would start it, answering as told: with a reply, a load failure, or never. */
function worker(answer: "never" | "load-error" | ArchiveReply) {
  const made = {
    terminated: false,
    onmessage: null as ArchiveWorker["onmessage"],
    onerror: null as ArchiveWorker["onerror"],
    postMessage() {
      queueMicrotask(() => {
        if (answer === "load-error") made.onerror?.(new Event("error"));
        else if (answer !== "never") made.onmessage?.({ data: answer } as MessageEvent<ArchiveReply>);
      });
    },
    terminate() {
      made.terminated = true;
    },
  };
  return made;
}

describe("reading an archive off the page's thread", () => {
  it("ends a worker that does not answer at the time limit, every time the same way", async () => {
    vi.useFakeTimers();
    const slow = worker("never");
    const reading = readArchiveText("docx", new Uint8Array([1]), 30_000, () => slow);
    const outcome = reading.then(
      () => "read",
      (error: unknown) => error,
    );
    await vi.advanceTimersByTimeAsync(29_999);
    expect(slow.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(ReadTimeLimitError);
    expect(slow.terminated).toBe(true);
    expect(localizeFriendlyError(unreadableFile("lang.docx", error).friendly)).toMatchObject({
      title: "Lesen dauerte zu lange",
      message: "Das Lesen von „lang.docx“ wurde nach 30 s beendet. Teilen Sie die Datei auf oder fügen Sie eine kürzere an.",
    });
  });

  it.each<[string, () => ArchiveWorker | null]>([
    ["no worker in this engine", () => null],
    ["a worker that cannot load", () => worker("load-error")],
  ])("reads in this thread with %s", async (_label, start) => {
    const bytes = await makeDocx(["Erster Absatz", "Zweiter"]);
    await expect(readArchiveText("docx", bytes, 30_000, start)).resolves.toEqual({ text: "Erster Absatz\n\nZweiter" });
  });

  it("hands on the worker's text and its failures as the readers raise them", async () => {
    const done = worker({ ok: true, result: { text: "Aus dem Worker" } });
    await expect(readArchiveText("docx", new Uint8Array([1]), 30_000, () => done)).resolves.toEqual({ text: "Aus dem Worker" });
    expect(done.terminated).toBe(true);
    const bomb = worker({ ok: false, name: "UnpackLimitError", message: "The archive unpacks to more than 128 MB.", limit: 128 * 1024 * 1024 });
    const error = await readArchiveText("docx", new Uint8Array([1]), 30_000, () => bomb).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UnpackLimitError);
    expect(unreadableFile("bombe.docx", error).friendly.title).toBe("File is too large");
  });
});
