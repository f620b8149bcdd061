import { hasInjectedBridge } from "../host/bridge";
import { EVENTS, emitEvent } from "../host/ipc";

export type DataEntity = "conversation" | "message" | "meeting" | "segment" | "answer" | "transform" | "file" | "prompt";
export type DataAction = "created" | "updated" | "deleted" | "cleared";

export interface DataChange {
  entity: DataEntity;
  action: DataAction;
  id?: string;
  parentId?: string;
}

export const DATA_CHANGED_EVENT = EVENTS.dataChanged;
export const CHANGE_BUS_DELAY_MS = 40;

export type DataChangeListener = (change: DataChange) => void;

export interface ChangeBus {
  emit(change: DataChange): void;
  flush(): void;
  subscribe(listener: DataChangeListener): () => void;
}

export interface ChangeBusOptions {
  delayMs?: number;
  broadcast?: ((change: DataChange) => unknown) | null;
}

/** Inside the host, every window (this one included) hears each change. */
export function defaultBroadcast(change: DataChange): void {
  if (!hasInjectedBridge()) return;
  emitEvent(DATA_CHANGED_EVENT, change).catch(() => {});
}

function keyOf(change: DataChange): string {
  return [change.entity, change.action, change.id ?? "", change.parentId ?? ""].join("|");
}

/** Collects changes for `delayMs`; a repeated change is delivered once, in its last place. */
export function createChangeBus(options: ChangeBusOptions = {}): ChangeBus {
  const delayMs = options.delayMs ?? CHANGE_BUS_DELAY_MS;
  const broadcast = options.broadcast === undefined ? defaultBroadcast : options.broadcast;
  const pending = new Map<string, DataChange>();
  const listeners = new Set<DataChangeListener>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  function flush(): void {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    const changes = [...pending.values()];
    pending.clear();
    for (const change of changes) {
      for (const listener of [...listeners]) {
        try {
          listener(change);
        } catch (error) {
          console.error("[db] data-changed listener failed", error);
        }
      }
      if (broadcast) {
        try {
          Promise.resolve(broadcast(change)).catch(() => {});
        } catch {
          // ignored
        }
      }
    }
  }

  return {
    emit(change) {
      const key = keyOf(change);
      pending.delete(key);
      pending.set(key, change);
      if (timer === null) timer = setTimeout(flush, delayMs);
    },
    flush,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
