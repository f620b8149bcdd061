// The overlay's key map: one key-down listener on the window that pages scroll panes, sends the
// draft on Enter and runs the actions of `classifyKey` against the session stores.
import { useEffect } from "react";
import { askStore, listenStore, shellStore } from "../../sessions";
import { getSettings } from "../../settings/settingsStore";
import { buildChips, chipForShortcut } from "../ask/chips";
import { toggleUseImageOf } from "../composer/imageIntake";
import { anyPopoverOpen, currentPlatform, focusComposer, hideHint, scrollTarget, scrollTargetBy, smoothScrollTo } from "../kit";
import { classifyKey, isTextField, type KeyAction, type OverlayTabName } from "./classifyKey";

/** Share of a pane's visible height that PageUp and PageDown move. */
export const PAGE_STEP = 0.85;

const ACTIVATES_ON_ENTER = 'button, a, [role="button"], [role="link"], [role="option"], [role="radio"], [role="switch"], [role="tab"]';

const focused = (): Element | null => document.activeElement;

function fire(action: string, run: () => unknown): void {
  const failed = (error: unknown) => console.warn(`[overlay] ${action} failed`, error);
  try {
    const result = run();
    if (result instanceof Promise) result.catch(failed);
  } catch (error) {
    failed(error);
  }
}

function pageKey(event: KeyboardEvent): boolean {
  if (!["PageUp", "PageDown", "Home", "End"].includes(event.key)) return false;
  const element = focused();
  if (!(element instanceof HTMLElement) || isTextField(element) || !element.hasAttribute("data-lu-scroll")) return false;
  event.preventDefault();
  const page = element.clientHeight * PAGE_STEP;
  const top =
    event.key === "Home"
      ? 0
      : event.key === "End"
        ? element.scrollHeight
        : element.scrollTop + (event.key === "PageDown" ? page : -page);
  smoothScrollTo(element, top);
  return true;
}

function enterKey(event: KeyboardEvent): boolean {
  if (event.key !== "Enter" || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  const element = focused();
  if (isTextField(element)) return false;
  if (element?.closest(ACTIVATES_ON_ENTER) || anyPopoverOpen()) return true;
  event.preventDefault();
  if (shellStore.getState().tab === "ask") {
    const ask = askStore.getState();
    if (ask.composer.draft.trim() && ask.streamingId === null) fire("send", () => ask.send());
    else focusComposer();
  } else {
    const listen = listenStore.getState();
    if (listen.composer.draft.trim() && listen.status !== "idle") fire("instruction", () => listen.sendInstruction());
    else focusComposer();
  }
  return true;
}

function escape(): void {
  if (anyPopoverOpen()) return;
  hideHint();
  const shell = shellStore.getState();
  if (shell.lightbox) shell.closeLightbox();
  else if (shell.settingsOpen || shell.historyOpen) {
    shell.toggleSettings(false);
    shell.toggleHistory(false);
  } else {
    const element = focused();
    if (element instanceof HTMLElement && isTextField(element)) element.blur();
  }
}

function sendChipByDigit(tab: OverlayTabName, digit: number): void {
  const quick = getSettings().quickActions;
  if (tab === "ask") {
    const ask = askStore.getState();
    if (ask.streamingId !== null || !ask.messages.some((message) => message.role === "assistant")) return;
    const chip = chipForShortcut(buildChips(quick?.ask, ask.followUps), digit);
    if (chip) fire("chip", () => ask.sendChip(chip.text));
    return;
  }
  const listen = listenStore.getState();
  if (listen.status === "idle" || listen.status === "starting") return;
  const followUps = listen.autoResponses === "transcription-only" ? [] : listen.followUps;
  const chip = chipForShortcut(buildChips(quick?.listen, followUps), digit);
  if (chip) fire("chip", () => listen.sendChip(chip.text));
}

/** Runs a classified key action; `event` is the key press it came from. */
export function runKeyAction(action: KeyAction, event: Pick<KeyboardEvent, "preventDefault">): void {
  const shell = shellStore.getState();
  const tab = shell.tab;
  switch (action.kind) {
    case "none":
      return;
    case "escape":
      escape();
      return;
    case "scroll":
      if (shell.lightbox) return;
      if (action.target !== "answer" && !scrollTarget(action.target)) return;
      event.preventDefault();
      scrollTargetBy(action.target, action.dir);
      return;
    case "chip":
      event.preventDefault();
      sendChipByDigit(tab, action.digit);
      return;
    case "use-image":
      event.preventDefault();
      // The same image check as the composer's switch.
      toggleUseImageOf(tab);
      return;
    case "pause": {
      event.preventDefault();
      const listen = listenStore.getState();
      if (listen.status !== "listening" && listen.status !== "paused") return;
      if (listen.status === "paused" && tab !== "listen") shell.setTab("listen");
      fire("pause", () => listen.togglePause());
      return;
    }
    case "cycle-auto":
      event.preventDefault();
      listenStore.getState().cycleAutoResponses();
      return;
    case "settings":
      event.preventDefault();
      hideHint();
      shell.toggleSettings();
      return;
    case "generate": {
      event.preventDefault();
      const listen = listenStore.getState();
      if (tab !== "listen" || listen.status === "idle" || listen.status === "starting") return;
      fire("generate", () => listen.generate());
      return;
    }
  }
}

/** One key press through the whole key map. */
export function handleOverlayKey(event: KeyboardEvent): void {
  // Someone else took it, or an input method is composing text.
  if (event.defaultPrevented || event.isComposing || event.keyCode === 229) return;
  if (pageKey(event) || enterKey(event)) return;
  const action = classifyKey(event, {
    platform: currentPlatform(),
    tab: shellStore.getState().tab,
    inTextField: isTextField(focused()),
  });
  runKeyAction(action, event);
}

/** Installs the key map on the window; the overlay root calls it once. */
export function useOverlayKeys(): void {
  useEffect(() => {
    window.addEventListener("keydown", handleOverlayKey);
    return () => window.removeEventListener("keydown", handleOverlayKey);
  }, []);
}
