// The overlay window's last start-up step: its services, then its root. Its modules are one
// chunk with static dependencies, so that they load in one go (fetched beside the earlier
// start-up steps) instead of one dynamic import after the other.
import type { ComponentType } from "react";
import { moveProviderSecretsOnce } from "../engine/providerVariables";
import { watchListenStatus, wireInterviewOverlay } from "../interview/wiring";
import OverlayApp from "../overlay/OverlayApp";
import { listenStore } from "../sessions/listenStore";
import { startSystemEffects } from "./effects";
import { saveFirstScreen } from "./firstScreen";
import { createListenController } from "./listenController";
import { SETTINGS_STORAGE_KEY } from "../settings/record";

// The copy the next start shows must be what the overlay's first render paints, so that the
// one is replaced by the other without a visible change: it is taken in the first frame that
// shows the mounted root (before that frame paints). A root still not there after this many
// frames is not copied.
const FIRST_SCREEN_FRAMES = 600;

function keepFirstScreen(frames = FIRST_SCREEN_FRAMES): void {
  requestAnimationFrame(() => {
    const root = document.getElementById("root");
    if (root?.querySelector("[data-root]")) saveFirstScreen(window, root, SETTINGS_STORAGE_KEY);
    else if (root && frames > 1) keepFirstScreen(frames - 1);
  });
}

/** Starts the overlay's services in their order and mounts its root through `mount`. */
export function startOverlay(mount: (root: ComponentType<object>) => void): void {
  startSystemEffects();
  // Keys older records hold in clear (in their variables or written into their template) go to
  // the secrets store now, not only before the first provider request.
  void moveProviderSecretsOnce();
  // A finished Listen session leaves no interview bound (an interview start's own restart aside).
  watchListenStatus(listenStore);
  wireInterviewOverlay(createListenController());
  mount(OverlayApp);
  keepFirstScreen();
}
