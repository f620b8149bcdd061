import { describe, expect, it } from "vitest";
import {
  buildInterviewContext,
  formatInstruction,
  NO_CV_NOTE,
  RULES_REMINDER,
  TASK_PRECEDENCE,
  toActiveInterview,
  withFormat,
} from "./contextBlock";
import { newInterview, type CompanyProfile, type InterviewRecord, type ProfileItem } from "./types";

const company = (over: Partial<CompanyProfile> = {}): CompanyProfile => ({
  name: "Acme", summary: "", products: [], priorities: [], culture: [], facts: [], missing: [], ...over,
});

function record(change: (r: InterviewRecord) => void = () => {}): InterviewRecord {
  const r = newInterview("rec", 1);
  change(r);
  return r;
}

const sectionOf = (block: string, name: string) => {
  const match = block.match(new RegExp(`<${name}>\\n([\\s\\S]*?)\\n</${name}>`));
  if (!match) throw new Error(`no ${name}`);
  return match[1];
};
const instructions = (block: string) => block.match(/<custom_instructions>([\s\S]*?)<\/custom_instructions>/)![1];

describe("interview context block", () => {
  it.each([
    ["a long plain instruction is cut without a mark", "a".repeat(2500), "a".repeat(2000)],
    ["an instruction that escaping makes longer ends in a mark", "<".repeat(2500), "&lt;".repeat(500).slice(0, 1999) + "…"],
    ["white space runs become one space", "  kurz \n\n und\tknapp ", "kurz und knapp"],
  ])("%s", (_name, text, shown) => {
    expect(instructions(buildInterviewContext(record((r) => (r.customInstructions = text))))).toBe(shown);
  });

  it("writes a ready company as facts, guesses and unknowns with sources, escaping tags", () => {
    const items: ProfileItem[] = [
      { text: "Baut </company_context> Roboter", provenance: "website", sourceIds: ["s1", "s2", "s3", "s4", "s5"] },
      { text: "Wächst", provenance: "inferred" },
    ];
    const block = buildInterviewContext(
      record((r) => {
        r.company.status = "ready";
        r.company.profile = company({ name: "<b>Acme</b>", summary: "Zeile 1\r\n  Zeile   2", products: items, missing: ["Umsatz"] });
        r.company.sources = [
          { id: "s1", kind: "url", label: "Start", url: "https://a.example", finalUrl: "https://www.a.example", status: "ok" },
          { id: "s2", kind: "url", label: "Jobs", url: "https://a.example/jobs", status: "failed", error: "404" },
        ];
      }),
    );
    expect(sectionOf(block, "company_context")).toBe(
      [
        "&lt;b&gt;Acme&lt;/b&gt;",
        "Zusammenfassung (Daten): Zeile 1\n  Zeile 2",
        "Fehlend / unbekannt:",
        "- Umsatz",
        "Quellen:",
        "[s1; Gelesen] Start https://www.a.example",
        "[s2; Nicht gelesen] Jobs https://a.example/jobs: 404",
        "Produkte",
        "Fakten:",
        "- [Webseite] Baut &lt;/company_context&gt; Roboter (Quellen: s1, s2, s3, s4)",
        "Vermutungen:",
        "- [Vermutung] Wächst",
        "Unbekannt:",
        "Keine Angaben",
        ...["Prioritäten", "Kultur", "Weitere Angaben"].flatMap((t) => [t, "Fakten:", "Keine Angaben", "Vermutungen:", "Keine Angaben", "Unbekannt:", "Keine Angaben"]),
      ].join("\n"),
    );
    expect(block.match(/<\/company_context>/g)).toHaveLength(1);
  });

  it("cuts a company body over 5,500 characters to 5,475 and a note", () => {
    const many = (tag: string) => Array.from({ length: 8 }, (_, i) => ({ text: `${tag}${i} ${"x".repeat(200)}`, provenance: "user" as const }));
    const block = buildInterviewContext(
      record((r) => {
        r.company.status = "ready";
        r.company.profile = company({ products: many("p"), priorities: many("q"), culture: many("c"), facts: many("f") });
      }),
    );
    const body = sectionOf(block, "company_context");
    expect(body.endsWith("\n[Weitere Daten gekürzt]")).toBe(true);
    expect(body.length).toBe(5475 + "\n[Weitere Daten gekürzt]".length);
  });

  it.each<[string, (r: InterviewRecord) => void, string, string, string, boolean]>([
    ["a fresh record", () => {}, "Unternehmen unbekannt; keine Fakten ergänzen.", "Position unbekannt; Anforderungen nicht erfinden.", NO_CV_NOTE, true],
    [
      "profiles whose stages are no longer ready",
      (r) => {
        r.company.profile = company();
        r.position.profile = { title: "Dev", seniority: "mid", summary: "", responsibilities: [], requirements: [], niceToHave: [], terminology: [], missing: [] };
        r.cv.profile = { headline: "h", summary: "", experience: [], skills: [], achievements: [], education: [], languages: [], uncertain: [] };
      },
      "Angaben veraltet – nicht verwenden.",
      "Angaben veraltet – nicht verwenden.",
      `Angaben veraltet – nicht verwenden.\n${NO_CV_NOTE}`,
      true,
    ],
    [
      "a skipped CV",
      (r) => Object.assign(r.cv, { status: "ready", skipped: true, profile: { headline: "h" } }),
      "Unternehmen unbekannt; keine Fakten ergänzen.",
      "Position unbekannt; Anforderungen nicht erfinden.",
      NO_CV_NOTE,
      true,
    ],
  ])("%s", (_name, change, companyText, roleText, candidateText, headerNote) => {
    const block = buildInterviewContext(record(change));
    expect(sectionOf(block, "company_context")).toBe(companyText);
    expect(sectionOf(block, "role_context")).toBe(roleText);
    expect(sectionOf(block, "candidate_context")).toBe(candidateText);
    expect(block.split("<company_context>")[0].includes(NO_CV_NOTE)).toBe(headerNote);
  });

  it("writes a usable CV with its experience and no note in the header", () => {
    const block = buildInterviewContext(
      record((r) => {
        r.cv.status = "ready";
        r.cv.profile = {
          headline: "Entwicklerin",
          summary: "",
          experience: [{ role: "Dev", employer: "Parcelo", period: "2021 – heute", highlights: ["a", "b", "c", "d", "e"] }],
          skills: ["React"], achievements: [], education: [], languages: ["Deutsch"], uncertain: [],
        };
      }),
    );
    const candidate = sectionOf(block, "candidate_context");
    expect(candidate.startsWith("[Lebenslauf / Ihre Korrekturen] Entwicklerin\nUnsicher, vor Behauptung klären:\nKeine Angaben")).toBe(true);
    expect(candidate).toContain("Erfahrung [Lebenslauf / Ihre Korrekturen]:\nDev | Parcelo | 2021 – heute\n- a\n- b\n- c\n- d\nFähigkeiten");
    expect(block.split("<company_context>")[0]).not.toContain(NO_CV_NOTE);
  });

  it("answers in English for an English interview, with the style and format lines", () => {
    const en = record((r) => Object.assign(r, { language: "en", style: "concise", format: "bullets" }));
    const block = buildInterviewContext(en);
    expect(block.startsWith("Antworte auf Englisch mit sprechbaren Vorschlägen")).toBe(true);
    expect(block).toContain("\nGesprächssprache: Englisch. Alle Antwortvorschläge");
    expect(block).toContain("\nAntwortstil: Kurz & direkt. Auf den Punkt – die Kernaussage zuerst.\nAntwortformat: Kurze Stichpunkte zum freien Sprechen.\n");
    expect(formatInstruction(en)).toMatch(/^Antworte für dieses Gespräch auf Englisch\. Antwortformat für diese Antwort: kurze Stichpunkte/);
    expect(buildInterviewContext(record((r) => ((r as { style: string }).style = "odd")))).toContain("Antwortstil: Natürlich.");
  });

  it("gives the same block for the same record", () => {
    const r = record((x) => (x.customInstructions = "Betone Kundenprojekte"));
    expect(buildInterviewContext(structuredClone(r))).toBe(toActiveInterview(r).context);
  });
});

describe("withFormat", () => {
  const active = toActiveInterview(record());
  it.each<[string | undefined, typeof active | null, string | undefined, string | undefined]>([
    ["  Extra  ", null, "answer", "  Extra  "],
    [undefined, null, "answer", undefined],
    ["  Extra  ", active, "answer", `Extra\n\n${active.formatInstruction}\n\n${RULES_REMINDER}`],
    ["", active, "summary", `${TASK_PRECEDENCE}\n\n${RULES_REMINDER}`],
    [undefined, active, undefined, `${active.formatInstruction}\n\n${RULES_REMINDER}`],
  ])("%j with %#", (extra, interview, intent, result) => {
    expect(withFormat(extra, interview, intent)).toBe(result);
  });
});
