// The live level of each Listen source, kept apart from the Listen store: levels change several
// times a second, and only the meters (and the phone's responder) read them, so a new level
// wakes those readers and nothing else.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

export interface SourceLevels {
  mic: number;
  system: number;
}

const SILENT_LEVELS: SourceLevels = Object.freeze({ mic: 0, system: 0 });

export const listenLevels: StoreApi<SourceLevels> = createStore<SourceLevels>()(() => SILENT_LEVELS);

export function setListenLevels(levels: SourceLevels): void {
  listenLevels.setState(levels, true);
}

/** Both meters fall silent (paused, stopped, a new session). */
export function silenceListenLevels(): void {
  if (listenLevels.getState() !== SILENT_LEVELS) listenLevels.setState(SILENT_LEVELS, true);
}

export function useListenLevel(source: keyof SourceLevels): number {
  return useStore(listenLevels, (levels) => levels[source]);
}
