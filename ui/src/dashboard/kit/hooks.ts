import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../host/ipc";
import { detectOs } from "../../settings/record";
import type { Os } from "../../settings/tables";
import { safeStorage } from "../../shared/safeStorage";

const STATE_PREFIX = "lumeray.dashboard.";

function readPersisted<T>(key: string, initial: T): T {
  const raw = safeStorage.getItem(key);
  if (raw === null) return initial;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return initial;
  }
}

/** View state kept in browser storage under "lumeray.dashboard.<name>" as JSON. */
export function usePersistentState<T>(name: string, initial: T): [T, (value: T) => void] {
  const key = STATE_PREFIX + name;
  const [value, setValue] = useState<T>(() => readPersisted(key, initial));
  const set = useCallback(
    (next: T) => {
      setValue(next);
      let text: string | undefined;
      try {
        text = JSON.stringify(next);
      } catch {
        return;
      }
      if (text !== undefined) safeStorage.setItem(key, text);
    },
    [key],
  );
  return [value, set];
}

/** Calls the latest callback when the window gains focus or the document becomes visible. */
export function useRefreshOnFocus(callback: () => void): void {
  const ref = useRef(callback);
  ref.current = callback;
  useEffect(() => {
    const onFocus = () => ref.current();
    const onVisible = () => {
      if (document.visibilityState === "visible") ref.current();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

/** The value once it has stayed unchanged for `delay` ms; the first value at once. */
export function useDebouncedValue<T>(value: T, delay = 200): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delay);
    return () => clearTimeout(timer);
  }, [value, delay]);
  return settled;
}

let cachedVersion: string | null = null;

/** The application version, asked of the host once per window (again after a failure). */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(cachedVersion);
  useEffect(() => {
    if (cachedVersion !== null) return;
    let alive = true;
    invokeCommand<unknown>("get_app_version").then(
      (answer) => {
        const text = typeof answer === "string" && answer ? answer : null;
        if (text !== null) cachedVersion = text;
        if (alive) setVersion(text);
      },
      () => {
        if (alive) setVersion(null);
      },
    );
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

/** Forgets the cached version (tests). */
export function resetAppVersionCache(): void {
  cachedVersion = null;
}

const DASHBOARD_OS: Os = detectOs();

export function getDashboardOs(): Os {
  return DASHBOARD_OS;
}
