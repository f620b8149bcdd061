// The match rule of the list filters (and of the library search): a LIKE pattern with
// escapes, or, for queries with non-ASCII cased letters, a GLOB pattern with a case class
// per letter, since SQLite's LIKE ignores case for ASCII letters only.

export interface SearchPattern {
  kind: "like" | "glob";
  pattern: string;
  /** The match condition of a column against the pattern's placeholder ("$3"). */
  condition(column: string, placeholder: string): string;
}

function hasBothCases(ch: string): boolean {
  return ch.toLowerCase() !== ch.toUpperCase();
}

export function searchPattern(query: string): SearchPattern {
  const q = query.trim();
  const chars = [...q];
  if (chars.some((ch) => (ch.codePointAt(0) ?? 0) > 127 && hasBothCases(ch))) {
    let pattern = "*";
    for (const ch of chars) {
      const lower = ch.toLowerCase();
      const upper = ch.toUpperCase();
      if (lower !== upper && [...lower].length === 1 && [...upper].length === 1) pattern += `[${lower}${upper}]`;
      else if (ch === "*" || ch === "?" || ch === "[") pattern += `[${ch}]`;
      else pattern += ch;
    }
    pattern += "*";
    return { kind: "glob", pattern, condition: (column, placeholder) => `${column} GLOB ${placeholder}` };
  }
  const escaped = q.replace(/[\\%_]/g, (ch) => `\\${ch}`);
  return {
    kind: "like",
    pattern: `%${escaped}%`,
    condition: (column, placeholder) => `${column} LIKE ${placeholder} ESCAPE '\\'`,
  };
}
