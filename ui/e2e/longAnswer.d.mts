/** A Markdown answer of `bytes` bytes (UTF-8), the same bytes every time. */
export function longAnswer(bytes: number): string;
