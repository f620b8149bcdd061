import { bridgeEmit, bridgeEmitTo, bridgeInvoke, bridgeListen, type Unlisten } from "./bridge";

export type { Unlisten } from "./bridge";

/** Every event the host or another window sends, by property name. */
export const EVENTS = {
  audioSegment: "audio://segment",
  audioSpeechStart: "audio://speech-start",
  audioLevel: "audio://level",
  audioState: "audio://state",
  audioError: "audio://error",
  audioTranscript: "audio://transcript",
  audioSpeechEnd: "audio://speech-end",
  cliChunk: "cli://chunk",
  cliDone: "cli://done",
  regionSelected: "lumeray://region-selected",
  regionCancelled: "lumeray://region-cancelled",
  meetingDetected: "lumeray://meeting-detected",
  shortcut: "lumeray://shortcut",
  navigate: "lumeray://navigate",
  overlayVisibility: "lumeray://overlay-visibility",
  compactVisibility: "lumeray://compact-visibility",
  dashboardVisibility: "lumeray://dashboard-visibility",
  quitRequested: "lumeray://quit-requested",
  secondInstance: "lumeray://second-instance",
  focusInput: "lumeray://focus-input",
  shortcutError: "lumeray://shortcut-error",
  regionSelectStart: "lumeray://region-select-start",
  dictationLimit: "audio://dictation-limit",
  clickThroughChanged: "lumeray://click-through-changed",
  settingsChanged: "lumeray://settings-changed",
  dataChanged: "lumeray://data-changed",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

/**
 * Calls a host command. The bridge always receives an object; the promise rejects with the
 * host's error value unchanged. No time-out and no retry: callers that need a bound wrap it.
 */
export function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return bridgeInvoke(name, args ?? {}) as Promise<T>;
}

/**
 * Subscribes to an event from the host or any window (this one included). The handler gets the
 * payload alone. Resolves to the unlisten function.
 */
export function onEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridgeListen(name, (envelope) => handler(envelope.payload as T));
}

/**
 * The listening pattern in one call: subscribes and returns a synchronous teardown. A teardown
 * that comes before the subscription is confirmed unlistens as soon as it is; a failed
 * subscription is ignored (the caller then simply hears nothing). `onListening` runs once the
 * host has confirmed the subscription, unless the teardown came first.
 */
export function listenWhileAlive<T = unknown>(
  name: string,
  handler: (payload: T) => void,
  onListening?: () => void,
): () => void {
  let alive = true;
  let unlisten: Unlisten | null = null;
  onEvent<T>(name, (payload) => {
    if (alive) handler(payload);
  }).then(
    (fn) => {
      if (!alive) return fn();
      unlisten = fn;
      onListening?.();
    },
    () => {},
  );
  return () => {
    alive = false;
    const fn = unlisten;
    unlisten = null;
    fn?.();
  };
}

/** Broadcast to every window, the sender included. */
export function emitEvent(name: string, payload?: unknown): Promise<void> {
  return bridgeEmit(name, payload);
}

/** Send to the host alone (no window hears it). */
export function emitToHost(name: string, payload?: unknown): Promise<void> {
  return bridgeEmitTo("app", name, payload);
}
