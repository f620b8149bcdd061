import type { ListenPhase } from "../shared/listenPhase";

/** What the interview wiring may do with the Listen session, without importing it. */
export interface ListenController {
  status(): ListenPhase;
  start(): Promise<void>;
  stop(): Promise<void>;
  startNew(): Promise<void>;
  showListen(): void;
  waitFor(pred: (status: ListenPhase) => boolean, ms: number): Promise<void>;
}
