// Removal of the "thinking" sections some models write before their answer.

const OPENINGS = ["<think>", "<thinking>"];
const CLOSINGS = ["</think>", "</thinking>"];
const LONGEST_TAG = Math.max(...[...OPENINGS, ...CLOSINGS].map((tag) => tag.length));

function earliest(text: string, tags: readonly string[]): { index: number; length: number } | null {
  const lower = text.toLowerCase();
  let best: { index: number; length: number } | null = null;
  for (const tag of tags) {
    const index = lower.indexOf(tag);
    if (index >= 0 && (!best || index < best.index)) best = { index, length: tag.length };
  }
  return best;
}

/** How many characters at the end of `text` could be the start of one of `tags`. */
function partialTagLength(text: string, tags: readonly string[]): number {
  const lower = text.slice(-(LONGEST_TAG - 1)).toLowerCase();
  for (let k = lower.length; k > 0; k--) {
    const tail = lower.slice(lower.length - k);
    if (tags.some((tag) => tag.startsWith(tail))) return k;
  }
  return 0;
}

/** Strips thinking sections from a streamed answer, piece by piece. */
export class ThinkStripper {
  private inside = false;
  private held = "";
  private started = false;
  private afterClosing = false;

  push(piece: string): string {
    let text = this.held + piece;
    this.held = "";
    let out = "";
    for (;;) {
      if (!this.inside) {
        const open = earliest(text, OPENINGS);
        if (open) {
          out += this.emit(text.slice(0, open.index));
          text = text.slice(open.index + open.length);
          this.inside = true;
          continue;
        }
        const keep = partialTagLength(text, OPENINGS);
        out += this.emit(text.slice(0, text.length - keep));
        this.held = text.slice(text.length - keep);
        return out;
      }
      const close = earliest(text, CLOSINGS);
      if (close) {
        text = text.slice(close.index + close.length);
        this.inside = false;
        this.afterClosing = true;
        continue;
      }
      const keep = partialTagLength(text, CLOSINGS);
      this.held = text.slice(text.length - keep);
      return out;
    }
  }

  /** The held-back text: emitted outside a section, dropped inside one. */
  flush(): string {
    const held = this.held;
    this.held = "";
    return this.inside ? "" : this.emit(held);
  }

  private emit(text: string): string {
    if (!this.started || this.afterClosing) text = text.replace(/^\s+/, "");
    if (text !== "") {
      this.started = true;
      this.afterClosing = false;
    }
    return text;
  }
}

/** A whole answer without its thinking sections. */
export function stripThinking(text: string): string {
  let out = text.replace(/<think>[\s\S]*?<\/think>/gi, "").replace(/<thinking>[\s\S]*?<\/thinking>/gi, "");
  out = out.replace(/<think(?:ing)?>[\s\S]*?<\/think(?:ing)?>/gi, "");
  out = out.replace(/<think(?:ing)?>[\s\S]*$/i, "");
  const closings = [...out.matchAll(/<\/think(?:ing)?>/gi)];
  const last = closings[closings.length - 1];
  if (last) out = out.slice(last.index + last[0].length);
  return out.trim();
}
