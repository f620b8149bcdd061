// The Listen session's composer: its state in `listenStore`, its capture countdown in the
// Listen pill.
import { createComposer } from "./composer";
import { listenOps, listenRuntime, listenStore } from "./listenStore";
import { refreshPill } from "./pill";

export const listenComposer = createComposer({
  name: "listen",
  getComposer: () => listenStore.getState().composer,
  setComposer: (composer) => listenStore.setState({ composer }),
  getUseImage: () => listenStore.getState().useImage,
  getModel: () => listenStore.getState().model,
  onCapturing: (countdown) => {
    listenRuntime.capture = countdown === null ? { active: false } : { active: true, countdown };
    refreshPill(listenStore);
  },
  onError: (error) => listenStore.setState({ error }),
});

listenOps.composer = listenComposer;
