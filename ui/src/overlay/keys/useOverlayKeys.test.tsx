import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "../../db";
import { askStore, listenStore, shellStore, type ListenPhase } from "../../sessions";
import { initialAskFields } from "../../sessions/askStore";
import { initialListenFields } from "../../sessions/listenStore";
import { initialShellFields } from "../../sessions/shellStore";
import { updateSettings } from "../../settings/settingsStore";
import { pushPopover, registerScrollTarget, removePopover, setComposerTarget } from "../kit";
import type { ModelRef } from "../../settings/record";
import { clearImageNotice, imageNoticeStore } from "../composer/imageIntake";
import { useOverlayKeys } from "./useOverlayKeys";

// The stores' own use-image switches, before the tests replace the actions by spies.
const realToggle = { ask: askStore.getState().toggleUseImage, listen: listenStore.getState().toggleUseImage };
const TEXT_ONLY: ModelRef = { kind: "provider", providerId: "p", model: "text" };
const TEXT_ONLY_OPTIONS = [{ ref: TEXT_ONLY, label: "Text", group: "P", supportsImages: false }];

function Harness() {
  useOverlayKeys();
  return (
    <div>
      <textarea aria-label="composer" ref={(element) => setComposerTarget(element)} />
      <button type="button">chip</button>
      <div role="tab" tabIndex={0}>
        tab
      </div>
      <div data-testid="panel" tabIndex={-1}>
        panel
      </div>
      <div data-testid="pane" data-lu-scroll="answer" tabIndex={0} />
    </div>
  );
}

/** A pane of 200 px visible height over 1000 px of content. */
function fakePane(element: HTMLElement) {
  let top = 0;
  Object.defineProperty(element, "clientHeight", { get: () => 200 });
  Object.defineProperty(element, "scrollHeight", { get: () => 1000 });
  Object.defineProperty(element, "scrollTop", {
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, 800));
    },
  });
  return element;
}

const assistant = { id: "m2", role: "assistant", content: "Antwort" } as unknown as Message;

let ask: Record<string, ReturnType<typeof vi.fn>>;
let listen: Record<string, ReturnType<typeof vi.fn>>;
let shell: Record<string, ReturnType<typeof vi.fn>>;

beforeEach(() => {
  document.documentElement.dataset.reduceMotion = "true";
  updateSettings({ quickActions: { ask: ["Summarize", "summarize "], listen: ["Next step"] } });
  ask = { send: vi.fn(async () => {}), sendChip: vi.fn(async () => {}), toggleUseImage: vi.fn() };
  listen = {
    sendInstruction: vi.fn(async () => {}),
    sendChip: vi.fn(async () => {}),
    togglePause: vi.fn(async () => {}),
    generate: vi.fn(async () => {}),
    cycleAutoResponses: vi.fn(),
    toggleUseImage: vi.fn(),
  };
  shell = { toggleSettings: vi.fn(), toggleHistory: vi.fn(), closeLightbox: vi.fn(), setTab: vi.fn() };
  askStore.setState({ ...initialAskFields(), ...ask });
  listenStore.setState({ ...initialListenFields(), ...listen });
  shellStore.setState({ ...initialShellFields(), tab: "ask", ...shell });
  render(<Harness />);
});

afterEach(() => {
  delete document.documentElement.dataset.reduceMotion;
  setComposerTarget(null);
});

const composer = () => screen.getByLabelText("composer");
const key = (target: Element, init: KeyboardEventInit) => fireEvent.keyDown(target, init);
const ctrl = (letter: string, target: Element = document.body) => key(target, { key: letter, ctrlKey: true });
const setDraft = (store: typeof askStore | typeof listenStore, draft: string) =>
  (store as typeof askStore).setState({ composer: { ...store.getState().composer, draft } });
const listenStatus = (status: ListenPhase) => listenStore.setState({ status });

describe("Enter outside text fields", () => {
  it.each<[string, () => void, "send" | "focus"]>([
    ["Ask with a draft sends it", () => setDraft(askStore, "Was nun?"), "send"],
    ["Ask with a blank draft focuses the composer", () => setDraft(askStore, "  "), "focus"],
    [
      "Ask while an answer streams focuses the composer",
      () => {
        setDraft(askStore, "Was nun?");
        askStore.setState({ streamingId: "m9" });
      },
      "focus",
    ],
  ])("%s", (_name, arrange, outcome) => {
    arrange();
    const panel = screen.getByTestId("panel");
    panel.focus();
    const event = key(panel, { key: "Enter" });
    expect(event).toBe(false); // default prevented
    expect(ask.send).toHaveBeenCalledTimes(outcome === "send" ? 1 : 0);
    if (outcome === "focus") expect(composer()).toHaveFocus();
  });

  it.each<[ListenPhase, string, boolean]>([
    ["listening", "Kürzer bitte", true],
    ["idle", "Kürzer bitte", false],
    ["paused", " ", false],
  ])("Listen %s with draft %j sends an instruction: %s", (status, draft, sends) => {
    shellStore.setState({ tab: "listen" });
    listenStatus(status);
    setDraft(listenStore, draft);
    screen.getByTestId("panel").focus();
    key(screen.getByTestId("panel"), { key: "Enter" });
    expect(listen.sendInstruction).toHaveBeenCalledTimes(sends ? 1 : 0);
    if (!sends) expect(composer()).toHaveFocus();
  });

  it.each<[string, () => Element]>([
    ["a focused chip button", () => screen.getByRole("button", { name: "chip" })],
    ["a focused tab", () => screen.getByRole("tab")],
  ])("is left to %s", (_name, target) => {
    setDraft(askStore, "Was nun?");
    const element = target() as HTMLElement;
    element.focus();
    expect(key(element, { key: "Enter" })).toBe(true);
    expect(ask.send).not.toHaveBeenCalled();
  });

  it("is left alone while a popover is open, with a modifier, or when already handled", () => {
    setDraft(askStore, "Was nun?");
    const panel = screen.getByTestId("panel");
    panel.focus();
    const token = pushPopover();
    key(panel, { key: "Enter" });
    removePopover(token);
    key(panel, { key: "Enter", shiftKey: true });
    panel.addEventListener("keydown", (event) => event.preventDefault(), { once: true });
    key(panel, { key: "Enter" });
    expect(ask.send).not.toHaveBeenCalled();
  });

  it("in the composer is the composer's own", () => {
    setDraft(askStore, "Was nun?");
    composer().focus();
    expect(key(composer(), { key: "Enter" })).toBe(true);
    expect(ask.send).not.toHaveBeenCalled();
  });
});

describe("chips by digit", () => {
  beforeEach(() => {
    askStore.setState({ messages: [assistant], followUps: ["Summarize", "Why?"] });
  });

  it("sends the chip with that digit on Ask, by its text after duplicates are dropped", () => {
    expect(ctrl("1")).toBe(false);
    ctrl("2", composer());
    ctrl("3");
    expect(ask.sendChip.mock.calls).toEqual([["Summarize"], ["Why?"]]);
  });

  it.each<[string, () => void]>([
    ["while an answer streams", () => askStore.setState({ streamingId: "m3" })],
    ["without an answer", () => askStore.setState({ messages: [] })],
  ])("does nothing %s", (_name, arrange) => {
    arrange();
    ctrl("1");
    expect(ask.sendChip).not.toHaveBeenCalled();
  });

  it("Ctrl+Shift+1 does nothing", () => {
    key(document.body, { key: "!", ctrlKey: true, shiftKey: true });
    expect(ask.sendChip).not.toHaveBeenCalled();
  });

  it.each<[string, ListenPhase, string, string[]]>([
    ["Listen running", "listening", "questions", ["Next step", "Ask about budget"]],
    ["Listen notes only (no AI follow-ups)", "listening", "transcription-only", ["Next step"]],
    ["Listen idle", "idle", "questions", []],
    ["Listen starting", "starting", "questions", []],
  ])("%s", (_name, status, autoResponses, sent) => {
    shellStore.setState({ tab: "listen" });
    listenStore.setState({ status, followUps: ["Ask about budget"], autoResponses: autoResponses as never });
    ctrl("1");
    ctrl("2");
    expect(listen.sendChip.mock.calls.map(([text]) => text)).toEqual(sent);
  });

  it("writes a failed send to the console", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    askStore.setState({ sendChip: vi.fn(async () => Promise.reject(new Error("offline"))) });
    ctrl("1");
    await act(async () => {});
    expect(warn).toHaveBeenCalledWith("[overlay] chip failed", expect.any(Error));
    warn.mockRestore();
  });
});

describe("command keys", () => {
  it.each<[string, "ask" | "listen", ListenPhase, string, () => void]>([
    ["Ctrl+P while listening pauses", "listen", "listening", "p", () => expect(listen.togglePause).toHaveBeenCalledTimes(1)],
    ["Ctrl+P while idle does nothing", "listen", "idle", "p", () => expect(listen.togglePause).not.toHaveBeenCalled()],
    [
      "Ctrl+P on Ask while paused switches to Listen and resumes",
      "ask",
      "paused",
      "p",
      () => {
        expect(shell.setTab).toHaveBeenCalledWith("listen");
        expect(listen.togglePause).toHaveBeenCalledTimes(1);
      },
    ],
    [
      "Ctrl+P on Ask while listening pauses without switching",
      "ask",
      "listening",
      "p",
      () => {
        expect(shell.setTab).not.toHaveBeenCalled();
        expect(listen.togglePause).toHaveBeenCalledTimes(1);
      },
    ],
    ["Ctrl+G on Listen generates", "listen", "listening", "g", () => expect(listen.generate).toHaveBeenCalledTimes(1)],
    ["Ctrl+G on Ask does nothing", "ask", "listening", "g", () => expect(listen.generate).not.toHaveBeenCalled()],
    ["Ctrl+G on Listen while starting does nothing", "listen", "starting", "g", () => expect(listen.generate).not.toHaveBeenCalled()],
    ["Ctrl+R cycles automatic responses", "ask", "idle", "r", () => expect(listen.cycleAutoResponses).toHaveBeenCalledTimes(1)],
    ["Ctrl+S toggles the settings panel", "ask", "idle", "s", () => expect(shell.toggleSettings).toHaveBeenCalledWith()],
    [
      "Ctrl+U switches use-image of the Ask session",
      "ask",
      "idle",
      "u",
      () => {
        expect(ask.toggleUseImage).toHaveBeenCalledTimes(1);
        expect(listen.toggleUseImage).not.toHaveBeenCalled();
      },
    ],
    ["Ctrl+U switches use-image of the Listen session", "listen", "listening", "u", () => expect(listen.toggleUseImage).toHaveBeenCalledTimes(1)],
  ])("%s", (_name, tab, status, letter, check) => {
    shellStore.setState({ tab });
    listenStatus(status);
    expect(ctrl(letter)).toBe(false); // the browser's own binding (print, reload, save …) is kept off
    check();
  });

  it.each([
    ["the session's own model", "ask", { model: TEXT_ONLY }, {}],
    ["the active answer model when the session has none", "ask", { model: null }, { activeModel: TEXT_ONLY }],
    ["the Listen session's model", "listen", { model: TEXT_ONLY }, {}],
  ] as const)("Ctrl+U with a text-only model (%s) shows the image notice and leaves use-image off", (_name, tab, own, settings) => {
    clearImageNotice();
    updateSettings({ activeModel: null, ...settings });
    const store = tab === "ask" ? askStore : listenStore;
    (store as typeof askStore).setState({ ...own, modelOptions: TEXT_ONLY_OPTIONS, useImage: false, toggleUseImage: realToggle[tab] });
    shellStore.setState({ tab });
    listenStatus(tab === "listen" ? "listening" : "idle");
    try {
      ctrl("u");
      expect(store.getState().useImage).toBe(false);
      expect(imageNoticeStore.getState().notice).toMatchObject({ mode: tab, kind: "controls" });

      // Switching off always works, whatever the model.
      (store as typeof askStore).setState({ useImage: true });
      ctrl("u");
      expect(store.getState().useImage).toBe(false);
    } finally {
      updateSettings({ activeModel: null });
      clearImageNotice();
    }
  });

  it("ignores keys while an input method composes", () => {
    shellStore.setState({ tab: "listen" });
    listenStatus("listening");
    key(document.body, { key: "p", ctrlKey: true, isComposing: true });
    key(document.body, { key: "Process", keyCode: 229 });
    expect(listen.togglePause).not.toHaveBeenCalled();
  });
});

describe("Escape", () => {
  it("closes the viewer first, then the panels, then takes the focus from the composer", () => {
    shellStore.setState({ lightbox: { images: [{ src: "data:," }], index: 0 }, settingsOpen: true });
    composer().focus();
    key(composer(), { key: "Escape" });
    expect(shell.closeLightbox).toHaveBeenCalledTimes(1);
    expect(shell.toggleSettings).not.toHaveBeenCalled();
    expect(composer()).toHaveFocus();

    shellStore.setState({ lightbox: null });
    key(composer(), { key: "Escape" });
    expect(shell.toggleSettings).toHaveBeenCalledWith(false);
    expect(shell.toggleHistory).toHaveBeenCalledWith(false);
    expect(composer()).toHaveFocus();

    shellStore.setState({ settingsOpen: false });
    key(composer(), { key: "Escape" });
    expect(composer()).not.toHaveFocus();
  });

  it("does nothing while a popover is open", () => {
    shellStore.setState({ lightbox: { images: [{ src: "data:," }], index: 0 } });
    const token = pushPopover();
    key(document.body, { key: "Escape" });
    removePopover(token);
    expect(shell.closeLightbox).not.toHaveBeenCalled();
  });
});

describe("scrolling", () => {
  it("arrows scroll the answer pane 72 px from the panel, never from the composer", () => {
    const answer = fakePane(document.body.appendChild(document.createElement("div")));
    const unregister = registerScrollTarget("answer", answer);
    const panel = screen.getByTestId("panel");
    panel.focus();
    expect(key(panel, { key: "ArrowDown" })).toBe(false);
    key(panel, { key: "ArrowDown" });
    expect(answer.scrollTop).toBe(144);
    key(panel, { key: "ArrowUp", shiftKey: true });
    expect(answer.scrollTop).toBe(72);
    composer().focus();
    expect(key(composer(), { key: "ArrowDown" })).toBe(true);
    expect(answer.scrollTop).toBe(72);
    unregister();
  });

  it("the answer arrows are taken even without a pane; the transcript's only with one; none under the viewer", () => {
    shellStore.setState({ tab: "listen" });
    expect(key(document.body, { key: "ArrowDown" })).toBe(false);
    expect(key(document.body, { key: "ArrowUp" })).toBe(true);
    const transcript = fakePane(document.body.appendChild(document.createElement("div")));
    const unregister = registerScrollTarget("transcript", transcript);
    expect(key(document.body, { key: "ArrowDown", shiftKey: true })).toBe(false);
    expect(transcript.scrollTop).toBe(72);
    shellStore.setState({ lightbox: { images: [{ src: "data:," }], index: 0 } });
    expect(key(document.body, { key: "ArrowDown", shiftKey: true })).toBe(true);
    expect(transcript.scrollTop).toBe(72);
    unregister();
  });

  it.each<[string, number, number]>([
    ["PageDown", 0, 170],
    ["PageUp", 400, 230],
    ["End", 0, 800],
    ["Home", 400, 0],
  ])("%s on a focused pane", (name, from, to) => {
    const pane = fakePane(screen.getByTestId("pane"));
    pane.scrollTop = from;
    pane.focus();
    expect(key(pane, { key: name })).toBe(false);
    expect(pane.scrollTop).toBe(to);
  });

  it("PageDown elsewhere is the browser's", () => {
    const panel = screen.getByTestId("panel");
    panel.focus();
    expect(key(panel, { key: "PageDown" })).toBe(true);
  });
});
