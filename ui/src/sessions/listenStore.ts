import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

// Temporary placeholder: the Listen session store with its status and the actions the shell
// forwards. The Listen session replaces it with the full store.

export type ListenPhase = "idle" | "starting" | "listening" | "paused" | "finishing" | "ended";

export interface ListenState {
  status: ListenPhase;
  start(): Promise<void>;
  stop(): Promise<void>;
  startNew(): Promise<void>;
}

export const listenStore = createStore<ListenState>()((set) => ({
  status: "idle",
  start: async () => set({ status: "listening" }),
  stop: async () => set({ status: "ended" }),
  startNew: async () => set({ status: "listening" }),
}));

export function useListen<T>(selector: (state: ListenState) => T): T {
  return useStore(listenStore, selector);
}
