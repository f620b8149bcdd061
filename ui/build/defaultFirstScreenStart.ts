// The overlay's start-up on a profile nothing has run in yet, in the page build/defaultFirstScreen.ts
// renders at build time (jsdom, no layout): the page's start-up runs as the host runs it, and the
// copy of the first screen it keeps is the default first screen of that colour scheme.
import type { HostBridge } from "../src/host/bridge";
import { FIRST_SCREEN_KEY, OVERLAY_LABEL, type SavedFirstScreen } from "../src/shell/firstScreen";
import { runWindowStartup } from "../src/startup";

export interface FirstScreenPage {
  dark: boolean;
  /** The size the overlay's window opens with. */
  width: number;
  height: number;
}

/** How long the start-up may take to keep its first screen. */
const START_LIMIT_MS = 60_000;

// What the desktop host answers before the overlay's first frame, on a profile with nothing
// stored; every other command answers null. Database calls never answer: the first frame comes
// before any data (the copy the host's own first start keeps is checked against this one).
const ANSWERS: Record<string, unknown> = {
  // The desktop host's constant (host/src/app/dispatcher.cpp); only "ios" starts the phone's UI.
  mobile_platform: "windows",
  "plugin:autostart|is_enabled": false,
};

function freshHost(): HostBridge {
  let channels = 0;
  class Channel {
    readonly id = ++channels;
    constructor(public onmessage: (message: unknown) => void = () => {}) {}
    close(): void {}
    toJSON(): string {
      return `__CHANNEL__:${this.id}`;
    }
  }
  return Object.freeze({
    label: OVERLAY_LABEL,
    invoke: (cmd: string) => (cmd.startsWith("plugin:sql|") ? new Promise(() => {}) : Promise.resolve(ANSWERS[cmd] ?? null)),
    listen: () => Promise.resolve(() => {}),
    emit: () => Promise.resolve(),
    emitTo: () => Promise.resolve(),
    Channel,
  });
}

/** The first screen the overlay's start-up keeps in this page. */
export async function makeFirstScreen({ dark, width, height }: FirstScreenPage): Promise<SavedFirstScreen> {
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: height, configurable: true });
  window.matchMedia = (query: string) =>
    ({
      matches: dark && /prefers-color-scheme:\s*dark/.test(query),
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
  Object.defineProperty(window, "__SORVANTA__", { value: freshHost(), enumerable: true, configurable: true });
  let failure: unknown = null;
  runWindowStartup().catch((error: unknown) => (failure = error ?? new Error("the start-up failed")));
  const deadline = Date.now() + START_LIMIT_MS;
  for (;;) {
    const text = localStorage.getItem(FIRST_SCREEN_KEY);
    if (text) return JSON.parse(text) as SavedFirstScreen;
    if (failure) throw failure;
    if (Date.now() > deadline) throw new Error("the overlay's start-up kept no first screen");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
