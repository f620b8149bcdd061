// Decoding of streamed replies into events: server-sent events, newline-delimited or
// concatenated JSON, and plain text sent as server-sent data.

export interface DecodedEvent {
  /** The parsed value, the raw data text of non-JSON event data, or null. */
  json: unknown;
  /** The server-sent event name, when one was given. */
  event?: string;
  done?: boolean;
}

export type DecoderMode = "sse" | "json" | "auto";

interface SseMessage {
  data: string;
  event?: string;
}

/** The server-sent events line protocol: lines, fields and dispatch on an empty line. */
class SseParser {
  private buffer = "";
  private data: string[] = [];
  private eventName = "";
  lastId = "";

  push(text: string): SseMessage[] {
    this.buffer += text;
    const out: SseMessage[] = [];
    let start = 0;
    for (let i = 0; i < this.buffer.length; i++) {
      const c = this.buffer[i];
      if (c !== "\n" && c !== "\r") continue;
      // A CR at the very end may be the first half of CR LF.
      if (c === "\r" && i === this.buffer.length - 1) break;
      this.line(this.buffer.slice(start, i), out);
      if (c === "\r" && this.buffer[i + 1] === "\n") i++;
      start = i + 1;
    }
    this.buffer = this.buffer.slice(start);
    return out;
  }

  end(): SseMessage[] {
    const out: SseMessage[] = [];
    const rest = this.buffer.endsWith("\r") ? this.buffer.slice(0, -1) : this.buffer;
    this.buffer = "";
    if (rest) this.line(rest, out);
    this.dispatch(out);
    return out;
  }

  private line(line: string, out: SseMessage[]): void {
    if (line === "") return this.dispatch(out);
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") this.data.push(value);
    else if (field === "event") this.eventName = value;
    else if (field === "id") this.lastId = value;
  }

  // A named event without any data line still counts: streams end with a bare "event: done".
  private dispatch(out: SseMessage[]): void {
    if (this.data.length > 0 || this.eventName) {
      const message: SseMessage = { data: this.data.join("\n") };
      if (this.eventName) message.event = this.eventName;
      out.push(message);
    }
    this.data = [];
    this.eventName = "";
  }
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function sseEvents(message: SseMessage): DecodedEvent[] {
  const named = (event: DecodedEvent): DecodedEvent => (message.event ? { ...event, event: message.event } : event);
  const data = message.data.trim();
  if (data === "") return message.event ? [{ json: null, event: message.event }] : [];
  if (data === "[DONE]") return [named({ json: null, done: true })];
  const whole = parseJson(data);
  if (whole.ok) return [named({ json: whole.value })];
  const lines = data.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  if (lines.length > 1) {
    const events: DecodedEvent[] = [];
    for (const line of lines) {
      if (line === "[DONE]") {
        events.push(named({ json: null, done: true }));
        continue;
      }
      const parsed = parseJson(line);
      if (!parsed.ok) {
        events.length = 0;
        break;
      }
      events.push(named({ json: parsed.value }));
    }
    if (events.length > 0) return events;
  }
  // Plain-text streams: the data is the text, its spacing kept (pieces are often words with
  // their leading space).
  if (!data.startsWith("[") && !data.startsWith("{")) return [named({ json: message.data })];
  return [];
}

/** Finds every complete outermost JSON object in a stream of text. */
class JsonObjectScanner {
  private current = "";
  private depth = 0;
  private inString = false;
  private escaped = false;

  push(text: string): DecodedEvent[] {
    const out: DecodedEvent[] = [];
    let start = this.depth > 0 ? 0 : -1;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === "\\") this.escaped = true;
        else if (c === '"') this.inString = false;
        continue;
      }
      if (c === '"') {
        this.inString = true;
      } else if (c === "{") {
        if (this.depth === 0) start = i;
        this.depth++;
      } else if (c === "}" && this.depth > 0) {
        this.depth--;
        if (this.depth === 0) {
          const objectText = this.current + text.slice(start, i + 1);
          this.current = "";
          start = -1;
          const parsed = parseJson(objectText);
          out.push({ json: parsed.ok ? parsed.value : null });
        }
      }
    }
    if (this.depth > 0) this.current += text.slice(start);
    return out;
  }
}

/** Turns text chunks of a streamed reply into events. */
export class StreamDecoder {
  private mode: DecoderMode;
  private pending = "";
  private readonly sse = new SseParser();
  private readonly json = new JsonObjectScanner();

  constructor(mode: DecoderMode = "auto") {
    this.mode = mode;
  }

  push(text: string): DecodedEvent[] {
    if (this.mode === "auto") {
      this.pending += text;
      const first = this.pending.search(/\S/);
      if (first < 0) return [];
      this.mode = this.pending[first] === "{" || this.pending[first] === "[" ? "json" : "sse";
      text = this.pending;
      this.pending = "";
    }
    return this.mode === "json" ? this.json.push(text) : this.sse.push(text).flatMap(sseEvents);
  }

  end(): DecodedEvent[] {
    if (this.mode === "json") return [];
    // Still undecided: only white space has arrived.
    if (this.mode === "auto") return [];
    return this.sse.end().flatMap(sseEvents);
  }
}
