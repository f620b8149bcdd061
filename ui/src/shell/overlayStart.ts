// The overlay window's last start-up step: its services, then its root. Its modules are one
// chunk with static dependencies, so that they load in one go (fetched beside the earlier
// start-up steps) instead of one dynamic import after the other.
import type { ComponentType } from "react";
import { moveProviderSecretsOnce } from "../engine/providerVariables";
import { watchListenStatus, wireInterviewOverlay } from "../interview/wiring";
import OverlayApp from "../overlay/OverlayApp";
import { onOverlayResize, type ResizeRequest } from "../overlay/frame/sizing";
import { listenStore } from "../sessions/listenStore";
import { SETTINGS_STORAGE_KEY } from "../settings/record";
import { startSystemEffects } from "./effects";
import {
  captureFirstScreen,
  earlierPageRules,
  pageRulesOf,
  savedFirstScreen,
  storeFirstScreen,
  type SavedFirstScreen,
} from "./firstScreen";
import { hasNarrowedList, narrowFontList } from "./fonts";
import { createListenController } from "./listenController";

// The copy the next start shows must be what the overlay's first render paints, so that the
// one is replaced by the other without a visible change: it is taken in the first frame that
// shows the mounted root (before that frame paints), with the first size the overlay asks its
// window for and this system's font list. The rules of the page's stylesheet that apply to the
// overlay (about 10 ms to find) are added once that frame has painted, unless the last start's
// copy found them for the same screen. A root still not there after this many frames is not
// copied.
const FIRST_SCREEN_FRAMES = 600;

function keepFirstScreen(narrowed: boolean): void {
  // The last start's copy, read before this start saves over it.
  let earlier = savedFirstScreen(window);
  let copy: SavedFirstScreen | null = null;
  let resize: ResizeRequest | null = null;
  const store = () => {
    if (copy) storeFirstScreen(window, { ...copy, resize });
  };
  const stop = onOverlayResize((request) => {
    stop();
    resize = request;
    store();
  });
  const take = (frames: number) =>
    requestAnimationFrame(() => {
      const root = document.getElementById("root");
      if (root?.querySelector("[data-root]")) {
        try {
          copy = captureFirstScreen(window, root, SETTINGS_STORAGE_KEY, earlier);
        } catch {
          stop(); // a page that cannot describe itself keeps no copy
          return;
        }
        store();
        // After this frame has painted: the page's rules and the font list for this system,
        // kept with the copy.
        setTimeout(() => {
          const pageRules = (copy && earlierPageRules(earlier, copy)) ?? pageRulesOf(document);
          earlier = null;
          if (copy && pageRules !== null) copy = { ...copy, pageRules };
          store();
          if (narrowed) return;
          narrowFontList(document, () => {
            if (copy) copy = { ...copy, html: { ...copy.html, style: document.documentElement.style.cssText } };
            store();
          }).catch(() => {}); // the full list stays
        }, 0);
      } else if (root && frames > 1) take(frames - 1);
      else stop();
    });
  take(FIRST_SCREEN_FRAMES);
}

/**
 * Starts the overlay's services in their order and mounts its root through `mount`. A start
 * without the saved first screen has no font list for this system yet: its first layout would
 * look up every missing family in every size and weight the overlay shows, which takes longer
 * than trying each family once. That start finds the list before it mounts the root; a start
 * with the copy has the copy's list and checks it again after the first paint.
 */
export async function startOverlay(mount: (root: ComponentType<object>) => void): Promise<void> {
  const narrowed = !hasNarrowedList(document);
  if (narrowed) await narrowFontList(document, () => {}, () => Promise.resolve()).catch(() => {}); // the full list stays
  startSystemEffects();
  // Keys older records hold in clear (in their variables or written into their template) go to
  // the secrets store now, not only before the first provider request.
  void moveProviderSecretsOnce();
  // A finished Listen session leaves no interview bound (an interview start's own restart aside).
  watchListenStatus(listenStore);
  wireInterviewOverlay(createListenController());
  mount(OverlayApp);
  keepFirstScreen(narrowed);
}
