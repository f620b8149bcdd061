import { beforeEach, describe, expect, it, vi } from "vitest";
import { EngineError } from "../engine/errors";

let imagesReadable = true;
const engineStub = {
  supportsImages: () => imagesReadable,
  prepareImage: vi.fn(async (input: Blob | { base64: string; mime: string }) =>
    input instanceof Blob
      ? { base64: "cHJlcGFyZWQ=", mime: "image/jpeg", width: 2, height: 2, size: 8 }
      : { base64: "dGh1bWI=", mime: "image/jpeg", width: 1, height: 1, size: 5 },
  ),
  extractText: vi.fn(async (_file: Blob): Promise<{ text: string; pages?: number }> => ({ text: "Inhalt" })),
  renderPdfPages: vi.fn(),
  trimMiddle: (text: string, max: number) => text.slice(0, max),
};
vi.mock("../engine", () => ({ engine: engineStub }));

const { mockIPC } = await import("../host/bridge");
const { emitEvent, EVENTS } = await import("../host/ipc");
const { db } = await import("../db");
const { updateSettings } = await import("../settings/settingsStore");
const { createComposer, setPermissionDenied } = await import("./composer");
const { emptyComposer } = await import("./composerState");
const { loadEngine } = await import("./sessionModels");

type Hooks = Parameters<typeof createComposer>[0];
const errors: unknown[] = [];
const countdowns: (number | undefined | null)[] = [];
let state = emptyComposer();
let host: Record<string, (args: Record<string, unknown>) => unknown> = {};

function makeComposer(overrides: Partial<Hooks> = {}) {
  return createComposer({
    name: "ask",
    getComposer: () => state,
    setComposer: (next) => (state = next),
    getUseImage: () => false,
    getModel: () => ({ kind: "managed", route: "answer" }),
    onCapturing: (value) => countdowns.push(value),
    onError: (error) => errors.push(error),
    ...overrides,
  });
}

const settle = () => vi.advanceTimersByTimeAsync(100);

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date(2026, 0, 5, 14, 5, 9));
  state = emptyComposer();
  errors.length = 0;
  countdowns.length = 0;
  imagesReadable = true;
  setPermissionDenied(false);
  updateSettings({ capture: { autoMode: "off", intervalSeconds: 60, delaySeconds: 0, area: null, intervalPrompt: "", instantCapture: true } });
  host = {
    capture_screen: () => ({ base64: "iVBORw0KGgo=", mime: "image/png", width: 1, height: 1 }),
    permissions_status: () => ({ screen: "granted" }),
  };
  mockIPC((cmd, args) => host[cmd]?.(args) ?? null, { shouldMockEvents: true });
  await loadEngine();
});

describe("files", () => {
  it("a 25 MB file becomes an error item and is not sent", async () => {
    const composer = makeComposer();
    const big = new File([new Uint8Array(25 * 1024 * 1024)], "gross.pdf", { type: "application/pdf" });
    await composer.attachFiles([big]);
    expect(state.attachments[0]).toMatchObject({
      state: "error",
      error: { message: "„gross.pdf“ ist größer als 20 MB. Wählen Sie eine kleinere Datei." },
    });
    await expect(composer.takeForSend({ waitMs: 1000 })).resolves.toEqual([]);
  });

  it("a document is read, saved to the library and described in the status line", async () => {
    const composer = makeComposer();
    await composer.attachFiles([new File(["x"], "notiz.txt", { type: "text/plain" })]);
    const item = state.attachments[0]!;
    expect(item).toMatchObject({ state: "ready", attachment: { kind: "file", text: "Inhalt", source: "upload" } });
    const saved = await db.files.get((item.attachment as { knowledgeFileId: string }).knowledgeFileId);
    expect(saved).toMatchObject({ name: "notiz.txt", autoAttach: false });
    expect(state.statusLine).toBe("1 Datei angehängt");
  });

  it.each([
    { name: "image-capable model", readable: true, items: 6, warning: "„scan.pdf“ ist ein Scan. Es wurden die Seiten 1–6 von 10 als Bilder angehängt." },
    { name: "text-only model", readable: false, items: 1, warning: null },
  ])("a scanned 10-page PDF with an $name", async ({ readable, items, warning }) => {
    imagesReadable = readable;
    engineStub.extractText.mockRejectedValueOnce(
      new EngineError({ kind: "input", title: "x", message: "y", code: "pdf-no-text" }),
    );
    engineStub.renderPdfPages.mockResolvedValueOnce({
      pages: Array.from({ length: 6 }, () => ({ base64: "/9j/AA==", mime: "image/jpeg", width: 1, height: 1, size: 2 })),
      totalPages: 10,
    });
    const composer = makeComposer();
    await composer.attachFiles([new File(["%PDF"], "scan.pdf", { type: "application/pdf" })]);
    await settle();
    expect(state.attachments).toHaveLength(items);
    if (readable) {
      expect(state.attachments.map((i) => i.name).slice(0, 2)).toEqual(["scan.pdf · p.1", "scan.pdf · p.2"]);
      expect(state.attachments.every((i) => i.state === "ready")).toBe(true);
    } else {
      expect(state.attachments[0]).toMatchObject({ state: "error", error: { kind: "vision-unsupported", code: "pdf-no-text" } });
    }
    expect(state.warning).toBe(warning);
  });

  it("a send waits for processing items, takes what is ready and leaves the rest; removed items never come back", async () => {
    let finish: (value: { text: string }) => void = () => {};
    engineStub.extractText.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const composer = makeComposer();
    void composer.attachFiles([new File(["a"], "langsam.txt", { type: "text/plain" })]);
    await composer.attachFiles([new File(["b"], "fertig.txt", { type: "text/plain" })]);
    const taking = composer.takeForSend({ waitMs: 20_000 });
    await vi.advanceTimersByTimeAsync(20_000);
    const taken = await taking;
    expect(taken.map((a) => a.name)).toEqual(["fertig.txt"]);
    expect(state.attachments.map((i) => [i.name, i.state])).toEqual([["langsam.txt", "processing"]]);
    composer.removeAttachment(state.attachments[0]!.id);
    finish({ text: "spät" });
    await settle();
    expect(state.attachments).toEqual([]);
    composer.restore(taken);
    expect(state.attachments.map((i) => i.name)).toEqual(["fertig.txt"]);
  });

  it("library files are added once each", async () => {
    const file = await db.files.create({ name: "wissen.md", mime: "text/markdown", size: 5, text: "Wissen", autoAttach: false });
    const composer = makeComposer();
    await composer.attachFromLibrary([file.id]);
    await composer.attachFromLibrary([file.id]);
    expect(state.attachments).toHaveLength(1);
    expect(state.attachments[0]!.attachment).toMatchObject({ knowledgeFileId: file.id, text: "Wissen" });
  });
});

describe("captures", () => {
  it("names screenshots and region captures by kind and local time", async () => {
    const composer = makeComposer();
    await composer.captureScreen();
    await settle();
    expect(state.attachments[0]).toMatchObject({ name: "Bildschirmaufnahme 14.05.09.png", state: "ready", thumbnail: expect.stringMatching(/^data:image\/jpeg;base64,/) });
    host.start_region_select = () => {
      setTimeout(() => {
        void emitEvent(EVENTS.regionSelected, { purpose: "capture", rect: {}, image: { base64: "iVBORw0KGgo=", mime: "image/png" } });
      }, 10);
      return null;
    };
    const region = composer.captureRegion();
    await settle();
    await region;
    expect(state.attachments.map((i) => i.name)).toEqual(["Bildschirmaufnahme 14.05.09.png", "Bereichsaufnahme 14.05.09.png"]);
  });

  it("counts down before a delayed capture, and a refused capture shows the permission warning", async () => {
    const composer = makeComposer();
    const shot = composer.captureImage({ auto: false, source: "screenshot", delaySeconds: 2 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(await shot).toMatchObject({ kind: "image", source: "screenshot" });
    expect(countdowns).toEqual([2, 1, undefined, null]);
    host.capture_screen = () => {
      throw "Screen recording permission denied";
    };
    expect(await composer.captureImage({ auto: false, source: "screenshot" })).toBeNull();
    expect(state.warning).toBe(
      "Bildschirmaufnahmen sind nicht erlaubt. Erlauben Sie den Zugriff unter „Mikrofon und Berechtigungen“.",
    );
    expect(errors).toEqual([]);
    host.capture_screen = () => {
      throw "disk on fire";
    };
    expect(await composer.captureImage({ auto: false, source: "screenshot" })).toBeNull();
    expect(errors).toHaveLength(1);
  });

  it("a region selection nobody finishes is cancelled after three minutes", async () => {
    host.start_region_select = () => null;
    const cancelled = vi.fn(() => null);
    host.cancel_region_select = cancelled;
    const composer = makeComposer();
    const region = composer.captureRegion();
    await vi.advanceTimersByTimeAsync(180_000);
    await region;
    expect(cancelled).toHaveBeenCalledTimes(1);
    expect(state.attachments).toEqual([]);
  });
});
