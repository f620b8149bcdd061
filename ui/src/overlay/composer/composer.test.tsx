import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../../host/bridge";
import { askOps, askStore, listenStore, shellStore, type ComposerItem } from "../../sessions";
import type { ModelRef } from "../../settings/record";
import { updateSettings } from "../../settings/settingsStore";
import { hideHint, HintLayer } from "../kit";
import { canSend, Composer, useAskComposer } from "./Composer";
import { DropZone } from "./DropZone";
import { acceptsImages, attachFilesToMode, clearImageNotice, imageNoticeStore, pasteImagesToMode } from "./imageIntake";
import { ScreenshotViewer } from "./ScreenshotViewer";

const TEXT_ONLY: ModelRef = { kind: "provider", providerId: "p", model: "text" };
const textOnly = () =>
  askStore.setState({ model: TEXT_ONLY, modelOptions: [{ ref: TEXT_ONLY, label: "Text", group: "P", supportsImages: false }] });
const file = (name: string, type: string) => new File(["x"], name, { type });

let attachFiles: ReturnType<typeof vi.fn>;
let pasteImage: ReturnType<typeof vi.fn>;

beforeEach(() => {
  mockIPC(() => null);
  askOps.reset();
  clearImageNotice();
  attachFiles = vi.fn(async () => {});
  pasteImage = vi.fn(async () => {});
  askStore.setState({ attachFiles, pasteImage } as never);
  shellStore.setState({ tab: "ask", lightbox: null });
  listenStore.setState({ status: "idle" });
});

describe("images and files reaching a composer", () => {
  it("keeps images from a text-only model and still attaches the other files", () => {
    textOnly();
    attachFilesToMode("ask", [file("a.png", "image/png"), file("B.JPG", ""), file("c.pdf", "application/pdf")]);
    expect(imageNoticeStore.getState().notice).toMatchObject({ mode: "ask", kind: "attach", count: 2 });
    expect(attachFiles.mock.calls.map(([files]) => (files as File[]).map((f) => f.name))).toEqual([["c.pdf"]]);

    pasteImagesToMode("ask", [file("p.png", "image/png")]);
    expect(imageNoticeStore.getState().notice).toMatchObject({ kind: "paste", count: 1 });
    expect(pasteImage).not.toHaveBeenCalled();
  });

  it.each<[string, ModelRef | null, boolean]>([
    ["no model", null, true],
    ["the managed service", { kind: "managed", route: "answer" }, true],
    ["a listed text-only model", TEXT_ONLY, false],
    ["a model not among the options", { kind: "provider", providerId: "p", model: "other" }, true],
  ])("%s: images accepted %s", (_name, model, expected) => {
    expect(acceptsImages(model, [{ ref: TEXT_ONLY, label: "Text", group: "P", supportsImages: false }])).toBe(expected);
  });

  it("sends white space only with an attachment that is not in error", () => {
    const item = (state: ComposerItem["state"]): ComposerItem => ({ id: state, name: "f", kind: "file", state });
    const composer = (items: ComposerItem[]) => ({ draft: "  ", attachments: items, statusLine: null, warning: null });
    expect(canSend({ composer: composer([item("error")]), streaming: false })).toBe(false);
    expect(canSend({ composer: composer([item("ready")]), streaming: false })).toBe(true);
    expect(canSend({ composer: composer([item("ready")]), streaming: true })).toBe(false);
  });

  it("lands a drop on an idle Listen tab in Ask", () => {
    shellStore.setState({ tab: "listen" });
    render(<DropZone />);
    const dataTransfer = { types: ["Files"], files: [file("notes.txt", "text/plain")], dropEffect: "none" };
    fireEvent.dragEnter(window, { dataTransfer });
    expect(screen.getByText("Zum Anhängen hier ablegen")).toBeInTheDocument();
    fireEvent.drop(window, { dataTransfer });
    expect(screen.queryByText("Zum Anhängen hier ablegen")).toBeNull();
    expect(shellStore.getState().tab).toBe("ask");
    expect(attachFiles).toHaveBeenCalledTimes(1);
  });
});

function AskComposer() {
  return (
    <>
      <Composer binding={useAskComposer()} />
      <HintLayer />
    </>
  );
}

/** The hint shown for an element after the hint delay. */
function hintOf(element: Element): string | null {
  act(() => vi.advanceTimersByTime(5000));
  fireEvent.pointerEnter(element);
  act(() => vi.advanceTimersByTime(400));
  const text = screen.queryByRole("tooltip")?.textContent ?? null;
  fireEvent.pointerLeave(element);
  return text;
}

describe("composer", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    updateSettings({ showHints: true, activeModel: null });
    askStore.setState({ model: null, modelOptions: [], useImage: false, toggleUseImage: () => askStore.setState({ useImage: !askStore.getState().useImage }) });
  });
  afterEach(() => {
    act(() => hideHint());
    vi.useRealTimers();
    updateSettings({ activeModel: null });
    askStore.setState({ composer: { draft: "", attachments: [], statusLine: null, warning: null }, model: null, modelOptions: [] });
  });

  it("judges images by the answer model when the session has none: the switch is marked disabled and answers with the notice", () => {
    updateSettings({ activeModel: TEXT_ONLY });
    askStore.setState({ modelOptions: [{ ref: TEXT_ONLY, label: "Text", group: "P", supportsImages: false }] });
    render(<AskComposer />);
    const toggle = screen.getByRole("switch", { name: "Bildschirm mitsenden" });
    expect(toggle).toHaveAttribute("aria-disabled", "true");
    expect(hintOf(toggle)).not.toMatch(/Ctrl\+U/);
    fireEvent.click(toggle);
    expect(askStore.getState().useImage).toBe(false);
    expect(imageNoticeStore.getState().notice).toMatchObject({ mode: "ask", kind: "controls" });
    expect(screen.getByText("Das gewählte Modell kann keine Bilder lesen. Die Bilder werden nicht mitgesendet.")).toBeInTheDocument();

    // A model that reads images clears the notice and frees the switch, whose hint names Ctrl+U.
    act(() => updateSettings({ activeModel: null }));
    expect(imageNoticeStore.getState().notice).toBeNull();
    expect(toggle).not.toHaveAttribute("aria-disabled");
    expect(hintOf(toggle)).toBe("Vor jeder Nachricht eine Bildschirmaufnahme hinzufügenCtrl+U");
    fireEvent.click(toggle);
    expect(askStore.getState().useImage).toBe(true);
  });

  it("keeps an empty field one row high by its stylesheet and fits a draft, up to a bound", () => {
    let content = 0;
    vi.spyOn(HTMLTextAreaElement.prototype, "scrollHeight", "get").mockImplementation(() => content);
    render(<AskComposer />);
    const field = screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Frage eingeben" });
    const steps: [string, number, string, string][] = [
      ["", 0, "", "hidden"],
      ["Eine Zeile", 26, "26px", "hidden"],
      ["Drei\nZeilen\nText", 61, "61px", "hidden"],
      ["Sehr lang", 300, "128px", "auto"],
      ["", 300, "", "hidden"],
    ];
    for (const [draft, height, style, overflow] of steps) {
      content = height;
      act(() => askStore.getState().setDraft(draft));
      expect([field.style.height, field.style.overflowY]).toEqual([style, overflow]);
    }
  });

  it.each<[string, ComposerItem, string]>([
    [
      "a file with its reader's reason",
      { id: "f1", name: "alt.ppt", kind: "file", state: "error", error: { kind: "input", title: "Datei", message: "Das alte PowerPoint-Format wird nicht gelesen.", detail: "", code: "" } },
      "Das alte PowerPoint-Format wird nicht gelesen.",
    ],
    ["a file without a reason", { id: "f2", name: "kaputt.pdf", kind: "file", state: "error" }, "Die Datei konnte nicht gelesen werden. Wählen Sie eine andere Datei."],
    ["an image without a reason", { id: "i1", name: "bild.png", kind: "image", state: "error" }, "Das Bild konnte nicht verarbeitet werden. Versuchen Sie es erneut."],
  ])("a failed attachment shows why in its hint: %s", (_name, item, reason) => {
    askStore.setState({ composer: { draft: "", attachments: [item], statusLine: null, warning: null } });
    render(<AskComposer />);
    const chip = document.querySelector(`[data-attachment="error"] ${item.kind === "file" ? "[data-file-chip]" : "button"}`)!;
    expect(hintOf(chip)).toBe(reason);
    expect(screen.getByRole("button", { name: `„${item.name}“ entfernen` })).toBeInTheDocument();
  });
});

describe("screenshot viewer", () => {
  it("removing the shown attachment shows the next one and closes after the last", () => {
    const removeAttachment = vi.fn();
    const images = ["a", "b", "c"].map((id) => ({
      id,
      name: `${id}.png`,
      kind: "image" as const,
      state: "ready" as const,
      attachment: { id, kind: "image" as const, name: `${id}.png`, mime: "image/png", size: 1, base64: id.toUpperCase(), source: "paste" as const },
    }));
    askStore.setState({ composer: { draft: "", attachments: images, statusLine: null, warning: null }, removeAttachment } as never);
    shellStore.getState().openLightbox(images.map((i) => ({ src: `data:image/png;base64,${i.id.toUpperCase()}`, name: i.name })), 1);
    render(<ScreenshotViewer />);
    expect(screen.getByText("2 / 3")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Aus der Nachricht entfernen" }));
    expect(removeAttachment).toHaveBeenCalledWith("b");
    expect(screen.getByText("c.png")).toBeInTheDocument();
    expect(screen.getByText("2 / 2")).toBeInTheDocument();

    act(() => shellStore.setState({ lightbox: { images: [{ src: "data:image/png;base64,A", name: "a.png" }], index: 0 } }));
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.click(screen.getByRole("button", { name: "Aus der Nachricht entfernen" }));
    expect(shellStore.getState().lightbox).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
