import { describe, expect, it } from "vitest";
import { buildBugReport, buildDiagnostics } from "./bugReport";

const FACTS = { os: "windows", width: 1100, height: 760, theme: "dark" } as const;

describe("problem report", () => {
  it("an empty description still gives the placeholder line and the four fenced diagnostics lines", () => {
    const report = buildBugReport("   \n ", buildDiagnostics(null, FACTS));
    expect(report).toBe(
      [
        "### Was ist passiert?",
        "(Beschreiben Sie das Problem und die Schritte, bei denen es auftritt.)",
        "",
        "### Diagnoseinformationen",
        "```",
        "Sorvanta: Unbekannt",
        "Betriebssystem: windows",
        "Fenster: 1100×760",
        "Darstellung: Dunkel",
        "```",
        "",
      ].join("\n"),
    );
  });

  it("keeps the typed text trimmed and names the version and theme", () => {
    const lines = buildDiagnostics("1.4.2", { ...FACTS, os: "macos", theme: "system" });
    expect(lines).toEqual(["Sorvanta: 1.4.2", "Betriebssystem: macos", "Fenster: 1100×760", "Darstellung: Wie auf dem Gerät"]);
    expect(buildBugReport("  Absturz beim Start \n", lines).split("\n").slice(0, 2)).toEqual([
      "### Was ist passiert?",
      "Absturz beim Start",
    ]);
  });
});
