// The one renderer of answers and recaps, in the overlay and in the dashboard. The parser and
// its parts load on first use; until then the text shows as it is, so the first paint never
// waits for them.
import { lazy, memo, Suspense, useMemo } from "react";
import { cn } from "../cn";
import { rewriteLatexDelimiters } from "./latexDelimiters";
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

function MarkdownView({ children, isStreaming = false, className, density = "default" }: MarkdownProps) {
  const source = useMemo(() => rewriteLatexDelimiters(typeof children === "string" ? children : ""), [children]);
  return (
    <div className={cn("md-root", className)} data-density={density} data-streaming={isStreaming ? "" : undefined}>
      <Suspense
        fallback={
          <div className="md-plain" dir="auto">
            {source}
          </div>
        }
      >
        <MarkdownRenderer source={source} isStreaming={isStreaming} />
      </Suspense>
    </div>
  );
}

/** Memoised on its inputs: while an answer streams only the growing one renders again. */
export const Markdown = memo(MarkdownView);
Markdown.displayName = "Markdown";
