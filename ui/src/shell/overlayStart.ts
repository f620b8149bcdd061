// The overlay window's last start-up step: its services, then its root. Its modules are one
// chunk with static dependencies, so that they load in one go (fetched beside the earlier
// start-up steps) instead of one dynamic import after the other.
import type { ComponentType } from "react";
import { moveProviderSecretsOnce } from "../engine/providerVariables";
import { watchListenStatus, wireInterviewOverlay } from "../interview/wiring";
import OverlayApp from "../overlay/OverlayApp";
import { listenStore } from "../sessions/listenStore";
import { startSystemEffects } from "./effects";
import { createListenController } from "./listenController";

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
}
