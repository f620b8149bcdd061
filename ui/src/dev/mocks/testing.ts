// Test helpers: a freshly installed simulator and a recorder of the events it emits.

import { onEvent } from "../../host/ipc";
import { installBrowserMocks } from "../installBrowserMocks";

export interface Heard {
  event: string;
  payload: any;
  at: number;
}

/** Installs the simulator at `address` and records every event named in `events`. */
export async function simulator(events: string[], address = "/"): Promise<Heard[]> {
  window.history.replaceState({}, "", address);
  await installBrowserMocks();
  const heard: Heard[] = [];
  for (const event of events) await onEvent(event, (payload) => heard.push({ event, payload, at: Date.now() }));
  return heard;
}
