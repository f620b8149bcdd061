// Loads data for an overlay panel and reloads it when the stored data it shows changes.
import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import type { DataChange, DataEntity } from "../../db";
import { EVENTS, listenWhileAlive } from "../../host/ipc";

export interface OverlayQueryOptions {
  enabled?: boolean;
  entities?: readonly DataEntity[];
}

export function useOverlayQuery<T>(
  load: () => Promise<T>,
  initial: T,
  deps: DependencyList,
  { enabled = true, entities = [] }: OverlayQueryOptions = {},
): { data: T; loading: boolean; reload: () => void } {
  const [data, setData] = useState<T>(initial);
  const [loading, setLoading] = useState(false);
  const [tick, setTick] = useState(0);
  const loader = useRef(load);
  loader.current = load;
  const reload = useCallback(() => setTick((n) => n + 1), []);

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    setLoading(true);
    loader
      .current()
      .then((result) => {
        if (current) setData(result);
      })
      .catch((error: unknown) => {
        if (current) console.error("[overlay] load failed", error);
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, tick, ...deps]);

  const watched = entities.join(",");
  useEffect(() => {
    if (!watched) return;
    const names = watched.split(",");
    return listenWhileAlive<DataChange | null>(EVENTS.dataChanged, (change) => {
      if (change && names.includes(change.entity)) reload();
    });
  }, [watched, reload]);

  return { data, loading, reload };
}
