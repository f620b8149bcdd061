import { Fragment, type ReactNode } from "react";
import { escapeRegExp, searchTerms } from "./snippets";

export const HIGHLIGHT_CLASSES = "rounded-[3px] bg-warning/30 px-0.5 text-foreground dark:bg-warning/25";

/** The terms to mark in a text: the whole phrase when it occurs, else every single word. */
export function highlightTerms(text: string, query: string | null | undefined): string[] {
  const terms = searchTerms(query);
  const lower = text.toLowerCase();
  const phrase = terms.find((term) => term.includes(" ") && lower.includes(term.toLowerCase()));
  return phrase ? [phrase] : terms.filter((term) => !term.includes(" "));
}

/** The text with every case-insensitive occurrence of the query's terms in a mark element. */
export function HighlightedText({ text, query, className }: { text: string; query?: string | null; className?: string }) {
  if (!text) return null;
  const terms = highlightTerms(text, query);
  if (terms.length === 0) return <span className={className}>{text}</span>;
  const pattern = new RegExp(terms.map(escapeRegExp).join("|"), "gi");
  const parts: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (match[0] === "") continue;
    if (at > last) parts.push(<Fragment key={`t${last}`}>{text.slice(last, at)}</Fragment>);
    parts.push(
      <mark key={`m${at}`} className={HIGHLIGHT_CLASSES}>
        {match[0]}
      </mark>,
    );
    last = at + match[0].length;
  }
  if (last < text.length) parts.push(<Fragment key={`t${last}`}>{text.slice(last)}</Fragment>);
  return <span className={className}>{parts}</span>;
}
