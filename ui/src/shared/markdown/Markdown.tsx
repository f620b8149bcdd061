// The one renderer of answers and recaps, in the overlay and in the dashboard. The parser and
// its parts load on first use; until then the text shows as plain paragraphs, so the first
// paint never waits for them.
import { lazy, memo, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { cn } from "../cn";
import { rewriteLatexDelimiters } from "./latexDelimiters";
import { plainParagraphs } from "./plainText";
import "./markdown.css";

const loadRenderer = () => import("./MarkdownRenderer");
const MarkdownRenderer = lazy(loadRenderer);

/** Starts loading the renderer ahead of the first answer. */
export function preloadMarkdown(): void {
  void loadRenderer().catch(() => undefined);
}

export type MarkdownDensity = "default" | "compact";

export interface MarkdownProps {
  children: string;
  /** The text is still growing: unfinished Markdown is completed and new text animates in. */
  isStreaming?: boolean;
  className?: string;
  density?: MarkdownDensity;
}

function PlainText({ source }: { source: string }) {
  return (
    <div className="md-plain">
      {plainParagraphs(source).map((paragraph, index) => (
        <p key={index} dir="auto">
          {paragraph}
        </p>
      ))}
    </div>
  );
}

/** Fewest and most milliseconds between two renders of a growing answer. */
const STREAM_RENDER_MS = { min: 50, max: 1000 };

/**
 * The text of a growing answer at a bounded rate: a new render starts no sooner than twice the
 * time the last one took after it, so that a long answer never takes the page from its user.
 * A finished answer shows at once.
 */
function useBoundedRate(text: string, isStreaming: boolean): { text: string; rendered: () => void } {
  const [shown, setShown] = useState(text);
  const started = useRef(0);
  const interval = useRef(STREAM_RENDER_MS.min);
  useEffect(() => {
    if (!isStreaming || text === shown) return;
    const wait = Math.max(0, started.current + interval.current - performance.now());
    const timer = setTimeout(() => {
      started.current = performance.now();
      setShown(text);
    }, wait);
    return () => clearTimeout(timer);
  }, [text, isStreaming, shown]);
  const rendered = useCallback(() => {
    const took = performance.now() - started.current;
    interval.current = Math.min(STREAM_RENDER_MS.max, Math.max(STREAM_RENDER_MS.min, 2 * took));
  }, []);
  return { text: isStreaming ? shown : text, rendered };
}

function MarkdownView({ children, isStreaming = false, className, density = "default" }: MarkdownProps) {
  const bounded = useBoundedRate(typeof children === "string" ? children : "", isStreaming);
  const source = useMemo(() => rewriteLatexDelimiters(bounded.text), [bounded.text]);
  return (
    <div className={cn("md-root", className)} data-density={density} data-streaming={isStreaming ? "" : undefined}>
      <Suspense fallback={<PlainText source={source} />}>
        <MarkdownRenderer source={source} isStreaming={isStreaming} onRendered={isStreaming ? bounded.rendered : undefined} />
      </Suspense>
    </div>
  );
}

/** Memoised on its inputs: while an answer streams only the growing one renders again. */
export const Markdown = memo(MarkdownView);
Markdown.displayName = "Markdown";
