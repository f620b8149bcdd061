// Which prepared interview the overlay's Listen session is bound to, the active interview the
// sessions load before each answer, and the start of an interview from the dashboard.
import { emitEvent, invokeCommand, listenWhileAlive } from "../host/ipc";
import { isDesktopRuntime } from "../shared/runtime";
import type { ListenPhase } from "../shared/listenPhase";
import type { ListenController } from "./listenPort";
import { toActiveInterview, type ActiveInterview } from "./contextBlock";
import type { InterviewRecord } from "./types";

export const INTERVIEW_START_EVENT = "lumeray://interview-start";
export const START_SETTLE_MS = 15_000;
export const STOP_SETTLE_MS = 30_000;

export type InterviewReader = (id: string) => Promise<InterviewRecord | null>;
type BindingListener = (id: string | null) => void;

const errorName = (error: unknown) => (error instanceof Error && error.name ? error.name : "error");

/** One window's binding: the bound id, its listeners and the last active interview built. */
export function createInterviewBinding(read: InterviewReader) {
  let bound: string | null = null;
  const listeners = new Set<BindingListener>();
  let cache: { id: string; updatedAt: number; value: ActiveInterview } | null = null;
  /** The id an interview start keeps bound while its own restart ends the earlier session. */
  let carried: string | null = null;

  function bindSessionInterview(id: string | null): void {
    if (id === bound) return;
    bound = id;
    cache = null;
    for (const listener of [...listeners]) listener(id);
  }

  return {
    bindSessionInterview,
    getBoundInterviewId: () => bound,
    /**
     * The overlay's rule for Listen status changes: a session that ends or goes back to idle
     * leaves no interview bound. Two exceptions: the restart an interview start makes itself
     * (the earlier session ending and the step back to idle before the new start keep the
     * binding that start has just made; from "starting" on the rule holds again), and a start
     * that failed or was cancelled ("starting" straight back to idle or ended): no session ran,
     * so the user's retry still belongs to the interview.
     */
    listenStatusChanged(status: ListenPhase, previous: ListenPhase): void {
      if (status === previous) return;
      const over = status === "ended" || status === "idle";
      if (carried !== null) {
        if (over && bound === carried) return;
        if (status === "starting") carried = null;
      }
      if (over && previous === "starting") return;
      if (over) bindSessionInterview(null);
    },
    /** Runs `restart` with the binding of `id` kept through the end of the earlier session. */
    async keepBoundThrough(id: string, restart: () => Promise<void>): Promise<void> {
      carried = id;
      try {
        await restart();
      } finally {
        if (carried === id) carried = null;
      }
    },
    onBoundInterviewChange(listener: BindingListener): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    async loadActiveInterview(): Promise<ActiveInterview | null> {
      const id = bound;
      if (id === null) return null;
      try {
        const record = await read(id);
        if (!record) {
          if (bound === id) bindSessionInterview(null);
          return null;
        }
        if (cache && cache.id === id && cache.updatedAt === record.updatedAt) return cache.value;
        const value = toActiveInterview(record);
        if (bound === id) cache = { id, updatedAt: record.updatedAt, value };
        return value;
      } catch (error) {
        console.warn("[interview] bound interview unavailable", errorName(error));
        return null;
      }
    },
  };
}

export type InterviewBinding = ReturnType<typeof createInterviewBinding>;

const binding = createInterviewBinding(async (id) => {
  const { db } = await import("../db");
  return (await db.interviews.get(id)) as unknown as InterviewRecord | null;
});

export const {
  bindSessionInterview,
  getBoundInterviewId,
  onBoundInterviewChange,
  loadActiveInterview,
  listenStatusChanged,
  keepBoundThrough,
} = binding;

interface ListenStatusSource {
  subscribe(listener: (state: { status: ListenPhase }, previous: { status: ListenPhase }) => void): () => void;
}

/** The overlay's subscription that unbinds the interview when its Listen session is over. */
export function watchListenStatus(listen: ListenStatusSource): () => void {
  return listen.subscribe((state, previous) => listenStatusChanged(state.status, previous.status));
}

/** The dashboard's starter: shows the overlay and tells it which record to bind. */
export async function startInterview(record: InterviewRecord): Promise<void> {
  if (!isDesktopRuntime()) {
    console.info("[interview] start", record.id);
    return;
  }
  await invokeCommand("overlay_show");
  await emitEvent(INTERVIEW_START_EVENT, { id: record.id });
}

/** Restarts Listen bound to the record: waits out a start, stops a running session, then starts anew. */
export async function runInterviewStart(
  id: string,
  controller: ListenController,
  bind: (id: string | null) => void = bindSessionInterview,
): Promise<void> {
  controller.showListen();
  if (controller.status() === "starting") await controller.waitFor((s) => s !== "starting", START_SETTLE_MS);
  const status = controller.status();
  if (status === "listening" || status === "paused") await controller.stop();
  if (controller.status() === "finishing") {
    await controller.waitFor((s) => s === "ended" || s === "idle", STOP_SETTLE_MS);
  }
  bind(id);
  if (controller.status() === "idle") await controller.start();
  else await keepBoundThrough(id, () => controller.startNew());
}

/** The overlay's listener for interview starts, run one after another. */
export function wireInterviewOverlay(
  controller: ListenController,
  bind: (id: string | null) => void = bindSessionInterview,
): () => void {
  if (!isDesktopRuntime()) return () => {};
  let chain: Promise<void> = Promise.resolve();
  return listenWhileAlive<unknown>(INTERVIEW_START_EVENT, (payload) => {
    const id = typeof payload === "object" && payload !== null ? (payload as { id?: unknown }).id : undefined;
    if (typeof id !== "string" || id === "") return;
    chain = chain
      .then(() => runInterviewStart(id, controller, bind))
      .catch((error) => console.warn("[interview] start failed", errorName(error)));
  });
}
