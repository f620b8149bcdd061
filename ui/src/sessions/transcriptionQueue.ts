// Recorded speech clips transcribed a few at a time, in arrival order: each job is transcribed,
// then committed, and its done marker resolves once both are over.
import { createDeferred, settleWithin, type Deferred } from "./async";

export interface AudioSegmentPayload {
  source?: unknown;
  startedAt?: unknown;
  endedAt?: unknown;
  wavBase64?: unknown;
  durationMs?: unknown;
}

export interface TranscriptionJob {
  id: string;
  speaker: "you" | "them";
  ev: AudioSegmentPayload;
  interimId: string;
  controller: AbortController;
  done: Deferred<void>;
  started: boolean;
}

export interface TranscriptionWork {
  transcribe(job: TranscriptionJob): Promise<string>;
  /** Stores what was heard; `text` is null when the job was aborted. */
  commit(job: TranscriptionJob, text: string | null): Promise<void>;
  /** A job dropped before it started. */
  abandon(job: TranscriptionJob): void;
}

export class TranscriptionQueue {
  private readonly waiting: TranscriptionJob[] = [];
  private readonly jobs = new Set<TranscriptionJob>();
  private running = 0;
  private closed = false;

  constructor(
    private readonly concurrency: number,
    private readonly work: TranscriptionWork,
  ) {}

  get size(): number {
    return this.jobs.size;
  }

  enqueue(input: Omit<TranscriptionJob, "controller" | "done" | "started">): TranscriptionJob | null {
    if (this.closed) return null;
    const job: TranscriptionJob = { ...input, controller: new AbortController(), done: createDeferred(), started: false };
    this.jobs.add(job);
    this.waiting.push(job);
    this.pump();
    return job;
  }

  /** The jobs still present (waiting or running). */
  list(): TranscriptionJob[] {
    return [...this.jobs];
  }

  private pump(): void {
    while (this.running < this.concurrency && this.waiting.length > 0) this.run(this.waiting.shift()!);
  }

  private async run(job: TranscriptionJob): Promise<void> {
    job.started = true;
    this.running++;
    let text = "";
    try {
      text = await this.work.transcribe(job);
    } catch (error) {
      console.warn("[sessions] transcription failed", error);
      text = "";
    }
    this.running--;
    this.pump();
    try {
      await this.work.commit(job, job.controller.signal.aborted ? null : text);
    } catch (error) {
      console.warn("[sessions] transcript commit failed", error);
    }
    this.jobs.delete(job);
    job.done.resolve();
  }

  /** Waits, within the limit, for every job that matches. */
  async waitFor(match: (job: TranscriptionJob) => boolean, limitMs: number): Promise<void> {
    const pending = [...this.jobs].filter(match).map((job) => job.done.promise);
    if (pending.length > 0) await settleWithin(Promise.all(pending), limitMs);
  }

  /** Waits until no job is left; false when the limit ran out first. */
  async drain(limitMs: number): Promise<boolean> {
    const deadline = Date.now() + limitMs;
    while (this.jobs.size > 0) {
      const next = this.jobs.values().next().value as TranscriptionJob;
      const result = await settleWithin(next.done.promise, deadline - Date.now());
      if (result.status !== "ok") return false;
    }
    return true;
  }

  /** Closes the queue: waiting jobs are dropped, running ones aborted. */
  abortAll(): void {
    this.closed = true;
    for (const job of this.waiting.splice(0)) {
      job.controller.abort();
      try {
        this.work.abandon(job);
      } catch (error) {
        console.warn("[sessions] abandon failed", error);
      }
      this.jobs.delete(job);
      job.done.resolve();
    }
    for (const job of this.jobs) job.controller.abort();
  }
}
