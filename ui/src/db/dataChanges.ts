import { listenWhileAlive } from "../host/ipc";
import { DATA_CHANGED_EVENT, type DataChange } from "./changeBus";
import { db } from "./index";

/**
 * Hears every stored-data change that reaches this window: this window's own writes from the
 * database's change bus, and the broadcasts of other windows. Inside the host a window also hears
 * its own broadcast, so a change can arrive twice; callers debounce. Returns the teardown.
 */
export function subscribeDataChanges(listener: (change: DataChange) => void): () => void {
  const stopLocal = db.onDataChanged(listener);
  const stopEvent = listenWhileAlive<DataChange>(DATA_CHANGED_EVENT, listener);
  return () => {
    stopLocal();
    stopEvent();
  };
}
