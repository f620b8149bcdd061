// Listen in the simulator: levels on a 66 ms tick, recorded segments or a live transcription
// spoken from the script on a 4 s tick, with the per-engine timing of interim and final results.

import { toneWavBase64 } from "./media";
import { nextMockLine, peekMockSpeaker } from "../../core/script";

export type Emit = (event: string, payload: unknown) => void;
type Source = "mic" | "system";
type Engine = "deepgram" | "elevenlabs";

const ENGINES: Record<Engine, { name: string; secret: string; rejection: string }> = {
  deepgram: {
    name: "Deepgram",
    secret: "deepgram:API_KEY",
    rejection: "Deepgram rejected the API key (HTTP 401: Invalid credentials.)",
  },
  elevenlabs: {
    name: "ElevenLabs",
    secret: "elevenlabs:API_KEY",
    rejection: "ElevenLabs rejected the API key (auth_error: Invalid API key)",
  },
};

const LEVEL_MS = 66;
const SCRIPT_TICK_MS = 4000;
const FAIL_AFTER_MS = 1200;
const WORD_MS = 220;

interface SpokenLine {
  source: Source;
  text: string;
  speaker: number | null;
  startedAt: number;
  timers: ReturnType<typeof setTimeout>[];
}

interface LiveOptions {
  model?: unknown;
  managed?: unknown;
}

const sideSource = (speaker: "you" | "them"): Source => (speaker === "you" ? "mic" : "system");
const other = (source: Source): Source => (source === "mic" ? "system" : "mic");
const stripTrailing = (text: string) => text.replace(/[.?!,]+$/, "");

/** The growing partials of an ElevenLabs line: 1, 2, 3, 1, 2, 3 … words more each time. */
export function elevenLabsPartials(text: string): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const partials: string[] = [];
  let count = 0;
  for (let i = 0; count < words.length; i++) {
    count = Math.min(words.length, count + (i % 3) + 1);
    let partial = words.slice(0, count).join(" ");
    if (i % 2 === 1 && count < words.length) {
      const next = stripTrailing(words[count]);
      const half = next.slice(0, Math.max(2, Math.ceil(next.length / 2)));
      partial += ` ${half}-`;
    }
    partials.push(partial);
  }
  return partials;
}

export class ListenSimulation {
  sources = { mic: false, system: false };
  private timers: ReturnType<typeof setInterval | typeof setTimeout>[] = [];
  private levelStep = 0;
  private segmentCounter = 0;
  private engine: Engine = "deepgram";
  private live = { mic: false, system: false };
  private otherSideLines = 0;
  private line: SpokenLine | null = null;

  constructor(
    private readonly emit: Emit,
    private readonly secret: (key: string) => string | undefined,
    private readonly manualSpeech: () => boolean,
  ) {}

  start(args: Record<string, unknown>): null {
    const enabled = (value: unknown) =>
      value !== null && typeof value === "object" && (value as { enabled?: unknown }).enabled === true;
    const mic = enabled(args.mic);
    const system = enabled(args.system);
    this.stopRun();
    if (!mic && !system) throw "Nothing to capture: both microphone and system audio are off";
    this.sources = { mic, system };
    this.emit("audio://state", { ...this.sources });
    if (this.manualSpeech()) return null;

    const elevenlabs = args.elevenlabs as LiveOptions | null | undefined;
    const deepgram = args.deepgram as LiveOptions | null | undefined;
    const options = elevenlabs ?? deepgram;
    if (options) this.startLive(elevenlabs ? "elevenlabs" : "deepgram", options);

    this.timers.push(setInterval(() => this.tickLevels(), LEVEL_MS));
    this.timers.push(setInterval(() => this.tickScript(), SCRIPT_TICK_MS));
    return null;
  }

  stop(): null {
    const wasOn = this.sources.mic || this.sources.system;
    this.stopRun();
    this.sources = { mic: false, system: false };
    if (wasOn) this.emit("audio://state", { ...this.sources });
    return null;
  }

  private stopRun(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    const line = this.line;
    if (line && this.live[line.source]) {
      this.emit("audio://speech-end", { source: line.source });
      this.emitFinal(line, Date.now());
    }
    this.dropLine();
    this.live = { mic: false, system: false };
  }

  private startLive(engine: Engine, options: LiveOptions): void {
    this.engine = engine;
    const spec = ENGINES[engine];
    const keyed = (engine === "elevenlabs" && options.managed === true) || this.secret(spec.secret) !== undefined;
    for (const source of ["mic", "system"] as const) {
      if (!this.sources[source]) continue;
      if (keyed) this.live[source] = true;
      else
        this.emit("audio://error", {
          source,
          kind: engine,
          fallback: true,
          message: `No ${spec.name} API key is saved — using standard transcription.`,
        });
    }
    if (typeof options.model === "string" && options.model.toLowerCase().includes("fail")) {
      this.timers.push(
        setTimeout(() => {
          this.dropLine();
          for (const source of ["mic", "system"] as const) {
            if (!this.live[source]) continue;
            this.live[source] = false;
            this.emit("audio://error", { source, kind: engine, fallback: true, message: spec.rejection });
          }
        }, FAIL_AFTER_MS),
      );
    }
  }

  private tickLevels(): void {
    this.levelStep += 1;
    const level = (offset: number) =>
      Math.min(1, Math.max(0, 0.25 + 0.45 * Math.abs(Math.sin(this.levelStep / 5 + offset)) + Math.random() * 0.1));
    if (this.sources.system) this.emit("audio://level", { source: "system", level: level(0) });
    if (this.sources.mic) this.emit("audio://level", { source: "mic", level: level(1.3) * 0.8 });
  }

  private tickScript(): void {
    if (this.live.mic || this.live.system) this.speakNextLine();
    if (this.live.mic && this.live.system) return;
    const side = sideSource(peekMockSpeaker());
    let source: Source;
    if (this.sources[side]) source = side;
    else {
      const enabled = (["system", "mic"] as const).filter((s) => this.sources[s]);
      if (enabled.length === 0) return;
      source = enabled[this.segmentCounter % enabled.length];
    }
    if (this.live[source]) return;
    this.segmentCounter += 1;
    const now = Date.now();
    const durationMs = Math.round(1800 + Math.random() * 1500);
    this.emit("audio://speech-start", { source });
    this.emit("audio://segment", {
      source,
      wavBase64: toneWavBase64(300, source === "system" ? 220 : 330),
      startedAt: now - durationMs,
      endedAt: now,
      durationMs,
    });
  }

  private speakNextLine(): void {
    if (this.line) return;
    let source = sideSource(peekMockSpeaker());
    if (!this.live[source]) source = other(source);
    if (!this.live[source]) return;
    const { text } = nextMockLine();
    let speaker: number | null = null;
    if (this.engine === "deepgram" && source === "system") {
      this.otherSideLines += 1;
      speaker = this.otherSideLines % 3 === 0 ? 1 : 0;
    }
    this.emit("audio://speech-start", { source });
    const line: SpokenLine = { source, text, speaker, startedAt: Date.now(), timers: [] };
    this.line = line;

    const words = text.split(/\s+/).filter(Boolean);
    const interim = (partial: string) => {
      if (this.line !== line) return;
      this.emit("audio://transcript", {
        source,
        text: partial,
        isFinal: false,
        speechFinal: false,
        speaker,
        startedAt: line.startedAt,
        endedAt: Date.now(),
      });
    };
    const later = (ms: number, run: () => void) => line.timers.push(setTimeout(run, ms));
    if (this.engine === "deepgram") {
      words.forEach((_, i) => later(WORD_MS * (i + 1), () => interim(stripTrailing(words.slice(0, i + 1).join(" ")))));
    } else {
      elevenLabsPartials(text).forEach((partial, i) => later(450 + 420 * i, () => interim(partial)));
    }
    const speechEndMs = WORD_MS * words.length + 300;
    later(speechEndMs, () => {
      if (this.line === line) this.emit("audio://speech-end", { source });
    });
    later(speechEndMs + (this.engine === "deepgram" ? 250 : 550), () => {
      if (this.line !== line) return;
      this.emitFinal(line, Date.now() - 250);
      this.dropLine();
    });
  }

  private emitFinal(line: SpokenLine, endedAt: number): void {
    this.emit("audio://transcript", {
      source: line.source,
      text: line.text,
      isFinal: true,
      speechFinal: true,
      speaker: line.speaker,
      startedAt: line.startedAt,
      endedAt,
    });
  }

  private dropLine(): void {
    if (!this.line) return;
    for (const timer of this.line.timers) clearTimeout(timer);
    this.line = null;
  }
}
