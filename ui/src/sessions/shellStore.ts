import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

// Temporary placeholder: the overlay shell store with the tab switch the start-up uses.

export type OverlayTab = "ask" | "listen";

export interface ShellState {
  tab: OverlayTab;
  setTab(tab: OverlayTab): void;
}

export const shellStore = createStore<ShellState>()((set) => ({
  tab: "ask",
  setTab: (tab) => set({ tab }),
}));

export function useShell<T>(selector: (state: ShellState) => T): T {
  return useStore(shellStore, selector);
}
