// The dashboard window starts hidden and loads its frame when it is first shown. A page the host
// asks for before the frame follows its requests itself ("lumeray://navigate", sent right after
// the first show) is kept here: the frame starts on it, and opens one asked for while its own
// listener was being set up once that listener is in place.
import { EVENTS, onEvent, type Unlisten } from "../host/ipc";

/** The route of a navigate request ("" when the payload carries none). */
export function routeOf(payload: unknown): string {
  const route = payload && typeof payload === "object" ? (payload as { route?: unknown }).route : undefined;
  return typeof route === "string" ? route : "";
}

let holding: Promise<Unlisten> | null = null;
let held: string | null = null;

/** From now on keeps the latest requested route, until `releaseHeldRoute`. */
export function holdNavigateRequests(): void {
  if (holding) return;
  held = null;
  const listening = onEvent(EVENTS.navigate, (payload) => {
    if (holding === listening) held = routeOf(payload);
  });
  holding = listening;
  listening.catch(() => {
    if (holding === listening) holding = null;
  });
}

/** Hands over the latest route kept so far (null: none came) and goes on keeping later ones. */
export function takeHeldRoute(): string | null {
  const route = held;
  held = null;
  return route;
}

/** Stops keeping requests and hands over the latest one kept since the last take (null: none). */
export function releaseHeldRoute(): string | null {
  const route = held;
  const listening = holding;
  holding = null;
  held = null;
  listening?.then(
    (unlisten) => unlisten(),
    () => {},
  );
  return route;
}
