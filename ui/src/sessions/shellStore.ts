// The overlay shell's store: the shown tab, the side panels, the other windows' visibility, the
// image lightbox, and quitting.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { invokeCommand } from "../host/ipc";
import { getSettings } from "../settings/settingsStore";
import { settleWithin } from "./async";
import { askOps } from "./askStore";
import { listenOps, listenStore } from "./listenStore";
import { persistQueue } from "./persistQueue";
import { loadDb } from "./sessionModels";
import { SESSION_TUNING } from "./tuning";

export type OverlayTab = "ask" | "listen";

export interface LightboxImage {
  src: string;
  name?: string;
}

export interface ShellFields {
  tab: OverlayTab;
  settingsOpen: boolean;
  historyOpen: boolean;
  dashboardVisible: boolean;
  compactVisible: boolean;
  lightbox: { images: LightboxImage[]; index: number } | null;
}

export interface ShellActions {
  setTab(tab: OverlayTab): void;
  toggleSettings(open?: boolean): void;
  toggleHistory(open?: boolean): void;
  toggleDashboard(): Promise<void>;
  toggleCompact(): Promise<void>;
  openLightbox(images: LightboxImage[], index?: number): void;
  closeLightbox(): void;
  quit(): Promise<void>;
}

export type ShellState = ShellFields & ShellActions;

function primaryTab(): OverlayTab {
  try {
    const primary = getSettings().overlayTabs?.primary;
    return primary === "listen" ? "listen" : "ask";
  } catch {
    return "ask";
  }
}

export function initialShellFields(): ShellFields {
  return {
    tab: primaryTab(),
    settingsOpen: false,
    historyOpen: false,
    dashboardVisible: false,
    compactVisible: false,
    lightbox: null,
  };
}

const QUIT_STOP_WAIT_MS = 4000;

async function optimisticToggle(field: "dashboardVisible" | "compactVisible", command: string): Promise<void> {
  const before = shellStore.getState()[field];
  shellStore.setState({ [field]: !before } as Partial<ShellFields>);
  const result = await settleWithin(() => invokeCommand(command), SESSION_TUNING.ipcTimeoutMs);
  if (result.status !== "ok") {
    console.warn(`[sessions] ${command} failed`);
    shellStore.setState({ [field]: before } as Partial<ShellFields>);
  }
}

export const shellStore = createStore<ShellState>()((set, get) => ({
  ...initialShellFields(),
  setTab: (tab) => {
    const current = get().tab;
    if (tab === "ask" && current !== "ask") {
      const status = listenStore.getState().status;
      if (status === "listening" || status === "starting") void listenOps.pauseFor("tab");
    }
    if (tab !== current) set({ tab });
  },
  toggleSettings: (open) => {
    const target = open ?? !get().settingsOpen;
    set(target ? { settingsOpen: true, historyOpen: false } : { settingsOpen: false });
  },
  toggleHistory: (open) => {
    const target = open ?? !get().historyOpen;
    set(target ? { historyOpen: true, settingsOpen: false } : { historyOpen: false });
  },
  toggleDashboard: () => optimisticToggle("dashboardVisible", "toggle_dashboard"),
  toggleCompact: () => optimisticToggle("compactVisible", "compact_toggle"),
  openLightbox: (images, index = 0) => {
    if (images.length === 0) return;
    const at = Math.min(Math.max(0, Math.floor(index) || 0), images.length - 1);
    set({ lightbox: { images, index: at } });
  },
  closeLightbox: () => set({ lightbox: null }),
  quit: async () => {
    // A streaming Ask answer is stopped first, so that what is flushed carries the stopped mark
    // rather than the last periodic save of a text that looks complete.
    askOps.stop();
    if (listenOps.isActive()) await settleWithin(() => listenOps.stop(), QUIT_STOP_WAIT_MS);
    await persistQueue.flush(SESSION_TUNING.dbTimeoutMs);
    try {
      const { db } = await loadDb();
      db.flushEvents();
    } catch {
      // ignored: quitting goes on
    }
    const result = await settleWithin(() => invokeCommand("exit_app"), SESSION_TUNING.ipcTimeoutMs);
    if (result.status !== "ok") console.warn("[sessions] exit_app failed");
  },
}));

export function useShell<T>(selector: (state: ShellState) => T): T {
  return useStore(shellStore, selector);
}
