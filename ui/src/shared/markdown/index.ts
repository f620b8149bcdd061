export { Markdown, preloadMarkdown, type MarkdownProps, type MarkdownDensity } from "./Markdown";
export { rewriteLatexDelimiters } from "./latexDelimiters";
