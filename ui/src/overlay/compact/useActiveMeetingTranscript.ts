// The compact window's data: the running meeting and its stored transcript, read from the
// database and reloaded on data changes and on a slow timer (a meeting that started or ended
// without a change this window heard still shows up).
import { useEffect, useRef, useState } from "react";
import { subscribeDataChanges } from "../../db/dataChanges";
import { db, type DataChange, type Meeting, type TranscriptSegment } from "../../db";

export const RELOAD_DEBOUNCE_MS = 120;
export const PERIODIC_RELOAD_MS = 15_000;

export interface CompactState {
  meeting: Meeting | null;
  segments: TranscriptSegment[];
  loading: boolean;
}

/** Whether a change can alter what the compact window shows for `meetingId`. */
export function affectsTranscript(change: DataChange, meetingId: string | null): boolean {
  if (!change) return false;
  if (change.entity === "meeting") return true;
  if (change.entity !== "segment") return false;
  return !change.parentId || meetingId === null || change.parentId === meetingId;
}

export function useActiveMeetingTranscript(enabled = true): CompactState {
  const [state, setState] = useState<CompactState>({ meeting: null, segments: [], loading: enabled });
  const meetingId = useRef<string | null>(null);

  useEffect(() => {
    if (!enabled) {
      setState((s) => (s.loading ? { ...s, loading: false } : s));
      return;
    }
    let alive = true;
    let latest = 0;
    let debounce: ReturnType<typeof setTimeout> | null = null;

    const load = async () => {
      const run = ++latest;
      try {
        await db.ready();
        const meeting = await db.meetings.active();
        const segments = meeting ? await db.meetings.segments(meeting.id) : [];
        // A slower earlier load must not overwrite a newer one.
        if (!alive || run !== latest) return;
        meetingId.current = meeting?.id ?? null;
        setState({ meeting, segments, loading: false });
      } catch (error) {
        console.error("[compact] load failed", error);
        if (alive && run === latest) setState((s) => (s.loading ? { ...s, loading: false } : s));
      }
    };

    const schedule = () => {
      if (debounce !== null) clearTimeout(debounce);
      debounce = setTimeout(() => {
        debounce = null;
        void load();
      }, RELOAD_DEBOUNCE_MS);
    };

    void load();
    const stopChanges = subscribeDataChanges((change) => {
      if (affectsTranscript(change, meetingId.current)) schedule();
    });
    const periodic = setInterval(() => void load(), PERIODIC_RELOAD_MS);

    return () => {
      alive = false;
      stopChanges();
      clearInterval(periodic);
      if (debounce !== null) clearTimeout(debounce);
    };
  }, [enabled]);

  return state;
}
