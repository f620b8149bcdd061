// A long Markdown answer of a given size, as models write them: headings, paragraphs with
// emphasis, links and inline code, lists, tables, code blocks in several languages, formulas and
// now and then a diagram.
// The same bytes every time, so that runs compare.

const SECTION = (n) => `## Abschnitt ${n}: Ergebnisse und nächste Schritte

Die **Auswertung ${n}** zeigt, dass die Teams mit klaren Zielen schneller liefern. Dabei hilft
\`config.retry = ${n % 7}\` ebenso wie ein Blick in die [Dokumentation](https://example.com/docs/${n}).
Ein zweiter Satz mit *Betonung*, ~~Durchgestrichenem~~ und einer Zahl: ${n * 17} Punkte.

- Erster Punkt mit **fettem** Text und \`code\`
- Zweiter Punkt: die Messung ${n} ergab ${(n * 3.7).toFixed(1)} %
  - Unterpunkt mit einem [Verweis](https://example.com/${n})
- Dritter Punkt

1. Schritt eins
2. Schritt zwei mit *Kursivem*
3. Schritt drei

| Kennzahl | Wert | Änderung |
| --- | ---: | :---: |
| Durchsatz | ${n * 11} | +${n % 9} % |
| Fehlerquote | 0.${n % 10} | −${n % 4} % |

\`\`\`${["typescript", "python", "bash", "json"][n % 4]}
${
  [
    `export function summe${n}(werte: number[]): number {\n  return werte.reduce((a, b) => a + b, ${n});\n}`,
    `def summe_${n}(werte):\n    return sum(werte) + ${n}`,
    `for f in *.log; do\n  grep -c "fehler ${n}" "$f"\ndone`,
    `{\n  "abschnitt": ${n},\n  "werte": [${n}, ${n + 1}, ${n + 2}]\n}`,
  ][n % 4]
}
\`\`\`

Die Formel dazu: $$E_{${n}} = \\sum_{i=1}^{${n % 20 + 2}} x_i^2$$ gilt für jeden Lauf.

> Ein Zitat aus dem Gespräch ${n}: „Wir messen, bevor wir entscheiden.“

${n % 60 === 1 ? `\`\`\`mermaid\nflowchart LR\n  A${n}[Frage] --> B${n}[Messung]\n  B${n} --> C${n}{Ziel erreicht?}\n  C${n} -->|ja| D${n}[Liefern]\n  C${n} -->|nein| B${n}\n\`\`\`\n\n` : ""}`;

/** A Markdown answer of `bytes` bytes (UTF-8), cut at a line end. */
export function longAnswer(bytes) {
  const encoder = new TextEncoder();
  let text = "# Zusammenfassung\n\n";
  let size = encoder.encode(text).length;
  for (let n = 1; size < bytes; n += 1) {
    const section = SECTION(n);
    text += section;
    size += encoder.encode(section).length;
  }
  // Trim to the size by characters, then back to the last line end.
  while (encoder.encode(text).length > bytes) text = text.slice(0, Math.max(0, text.length - 256));
  return text.slice(0, text.lastIndexOf("\n") + 1);
}
