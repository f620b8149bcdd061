import { useEffect, useRef, useState, type DependencyList } from "react";
import type { DataChange, DataEntity } from "../../db";
import { subscribeDataChanges } from "../../db/dataChanges";

export const QUERY_RELOAD_DELAY_MS = 120;

export interface DashboardQuery<T> {
  /** The loader's last value; absent until the first success. */
  data: T | undefined;
  error: unknown;
  /** True only while nothing has arrived yet and a load runs. */
  loading: boolean;
  reload: () => void;
}

interface QueryState<T> {
  data: T | undefined;
  hasData: boolean;
  error: unknown;
  running: boolean;
}

/**
 * Loads page data, again when a dependency changes, on `reload`, and 120 ms after the last
 * change of one of `entities`. Only the latest load counts; a failure keeps the previous data.
 */
export function useDashboardQuery<T>(
  loader: () => Promise<T>,
  deps: DependencyList = [],
  entities?: readonly DataEntity[],
): DashboardQuery<T> {
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const [state, setState] = useState<QueryState<T>>({ data: undefined, hasData: false, error: null, running: true });
  const [counter, setCounter] = useState(0);
  const reloadRef = useRef(() => setCounter((n) => n + 1));

  useEffect(() => {
    let current = true;
    setState((s) => (s.running ? s : { ...s, running: true }));
    Promise.resolve()
      .then(() => loaderRef.current())
      .then(
        (data) => {
          if (current) setState({ data, hasData: true, error: null, running: false });
        },
        (error: unknown) => {
          if (!current) return;
          console.error("[dashboard] query failed", error);
          setState((s) => ({ ...s, error, running: false }));
        },
      );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, counter]);

  const entityKey = entities && entities.length > 0 ? entities.join(",") : "";
  useEffect(() => {
    if (!entityKey) return;
    const wanted = new Set(entityKey.split(","));
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = subscribeDataChanges((change: DataChange | null | undefined) => {
      if (!change || typeof change !== "object" || !wanted.has(change.entity)) return;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        reloadRef.current();
      }, QUERY_RELOAD_DELAY_MS);
    });
    return () => {
      if (timer !== null) clearTimeout(timer);
      stop();
    };
  }, [entityKey]);

  return {
    data: state.data,
    error: state.error,
    loading: state.running && !state.hasData,
    reload: reloadRef.current,
  };
}
