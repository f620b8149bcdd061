// Preview answers of the preparation for the browser simulator: fixed German demo data after a
// short wait, and failures on demand through marker words in the texts sent.
import { ServiceCallError } from "./prepErrors";
import type { FeaturesApi, PrepApi } from "./serviceTypes";
import type { CompanyProfile, CvProfile, PositionProfile, PrepSource, Provenance, ProfileItem } from "./types";

const PREP_WAIT_MS = 450;
const FEATURES_WAIT_MS = 350;
const DEMO_CV_NAME = "Lena Hoffmann";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const fail = (code: string) => new ServiceCallError("Vorschaufehler", code);
const has = (text: string, word: string) => text.toLowerCase().includes(word);

function failOn(text: string, extra: string): void {
  if (has(text, "timeout")) throw fail("upstream_timeout");
  if (has(text, extra)) throw fail("upstream_error");
}

function items(texts: string[], provenance: Provenance, sourceIds: string[]): ProfileItem[] {
  return texts.map((text) => (sourceIds.length > 0 ? { text, provenance, sourceIds } : { text, provenance }));
}

function summaryInputs(request: { sources: PrepSource[]; pages?: { url: string }[]; pastedText?: string }, site: Provenance) {
  const pasted = typeof request.pastedText === "string";
  const text = pasted ? (request.pastedText ?? "") : (request.pages ?? []).map((page) => page.url).join(" ");
  const okIds = pasted ? [] : request.sources.filter((source) => source.status === "ok").map((source) => source.id);
  return { text, provenance: pasted ? ("user" as const) : site, okIds };
}

function demoCv(text: string): CvProfile {
  if (text.includes(DEMO_CV_NAME)) {
    return {
      name: DEMO_CV_NAME,
      headline: "Senior Frontend Engineer mit acht Jahren Erfahrung in React und TypeScript",
      summary: "Baut große Webanwendungen mit Schwerpunkt auf Designsystemen, Barrierefreiheit und Performance.",
      experience: [
        {
          role: "Senior Frontend Engineer",
          employer: "Parcelo GmbH",
          period: "2021 – heute",
          highlights: ["Migration des Kundenportals auf React und TypeScript", "Ladezeit von 4,1 s auf 1,6 s gesenkt"],
        },
        {
          role: "Frontend Engineer",
          employer: "Kundenwerk AG",
          period: "2018 – 2021",
          highlights: ["Reporting-Dashboards verantwortet", "End-to-End-Tests mit Playwright eingeführt"],
        },
      ],
      skills: ["React", "TypeScript", "Designsysteme", "Barrierefreiheit"],
      achievements: items(["Komponentenbibliothek für vier Produktteams aufgebaut"], "cv", []),
      education: ["B.Sc. Informatik"],
      languages: ["Deutsch", "Englisch"],
      uncertain: [],
    };
  }
  return {
    headline: "Profil aus Ihrem Lebenslauf (Beispiel)",
    summary: text.slice(0, 300),
    experience: [],
    skills: [],
    achievements: [],
    education: [],
    languages: [],
    uncertain: ["Bitte prüfen Sie die Angaben dieses Beispielprofils."],
  };
}

export function createPreviewPrepApi(): PrepApi {
  return {
    async importUrl({ url, kind }) {
      await wait(PREP_WAIT_MS);
      if (has(url, "timeout")) throw fail("upstream_timeout");
      if (has(url, "unreachable") || has(url, "nicht-erreichbar")) throw fail("url_unreachable");
      const company = kind === "company";
      const sources: PrepSource[] = [
        { id: "preview-1", kind: "url", label: company ? "Startseite" : "Stellenanzeige", url, finalUrl: url, status: "ok", chars: 1480 },
      ];
      if (company) {
        const careers = new URL("karriere", url.endsWith("/") ? url : `${url}/`).toString();
        sources.push({ id: "preview-2", kind: "url", label: "Karriereseite", url: careers, status: "failed", chars: 0, error: "Seite nicht gefunden" });
      }
      return {
        pages: [
          {
            url,
            finalUrl: url,
            title: company ? "Beispiel GmbH – Startseite" : "Stellenanzeige Produktmanager (m/w/d)",
            text: company
              ? "Die Beispiel GmbH entwickelt Software für die Logistik mittelständischer Unternehmen."
              : "Sie verantworten die Weiterentwicklung unserer Logistikplattform gemeinsam mit Entwicklung und Vertrieb.",
            role: company ? "home" : "posting",
          },
        ],
        sources,
        missing: company ? ["Die Karriereseite konnte nicht gelesen werden."] : [],
      };
    },

    async prepareCompany(request) {
      await wait(PREP_WAIT_MS);
      const { text, provenance, okIds } = summaryInputs(request, "website");
      failOn(text, "extraction-error");
      const profile: CompanyProfile = {
        name: "Beispiel GmbH",
        summary: "Die Beispiel GmbH entwickelt Software für die Logistik mittelständischer Unternehmen.",
        products: items(["Plattform zur Tourenplanung"], provenance, okIds),
        priorities: items(["Ausbau des Cloud-Angebots"], provenance, okIds),
        culture: items(["Kleine, eigenverantwortliche Teams"], provenance, okIds),
        facts: items(["Sitz in Hamburg"], provenance, okIds),
        missing: ["Umsatzzahlen"],
      };
      return { profile };
    },

    async preparePosition(request) {
      await wait(PREP_WAIT_MS);
      const { text, provenance, okIds } = summaryInputs(request, "job-posting");
      failOn(text, "extraction-error");
      const profile: PositionProfile = {
        title: "Produktmanager (m/w/d)",
        seniority: "mid",
        summary: "Verantwortung für die Weiterentwicklung der Logistikplattform.",
        responsibilities: items(["Anforderungen mit Kunden klären"], provenance, okIds),
        requirements: items(["Erfahrung im Produktmanagement"], provenance, okIds),
        niceToHave: items(["Kenntnisse in der Logistik"], provenance, okIds),
        terminology: ["Roadmap", "Discovery"],
        missing: ["Gehaltsspanne"],
      };
      return { profile };
    },

    async prepareCv({ text }) {
      await wait(PREP_WAIT_MS);
      failOn(text, "extraction-error");
      return { profile: demoCv(text) };
    },
  };
}

export function createPreviewFeaturesApi(): FeaturesApi {
  return {
    async practiceQuestions({ context, language }) {
      await wait(FEATURES_WAIT_MS);
      failOn(context, "feature-error");
      const en = language === "en";
      return {
        questions: [
          {
            id: "preview-q1",
            category: en ? "Motivation" : "Motivation",
            question: en ? "Why do you want to work with us?" : "Warum möchten Sie bei uns arbeiten?",
            why: en ? "Shows how well you know the company." : "Zeigt, wie gut Sie das Unternehmen kennen.",
            answerDraft: en ? "Your products solve a problem I know well." : "Ihre Produkte lösen ein Problem, das ich gut kenne.",
            basedOn: [],
          },
          {
            id: "preview-q2",
            category: en ? "Experience" : "Erfahrung",
            question: en ? "Tell us about a project you are proud of." : "Erzählen Sie von einem Projekt, auf das Sie stolz sind.",
            why: en ? "Shows your contribution and its results." : "Zeigt Ihren Beitrag und seine Ergebnisse.",
            answerDraft: en ? "I will name a project from my CV." : "Ich nenne ein Projekt aus meinem Lebenslauf.",
            basedOn: [],
          },
        ],
      };
    },

    async practiceFeedback({ context, answer }) {
      await wait(FEATURES_WAIT_MS);
      failOn(`${answer}\n${context}`, "feature-error");
      return {
        feedback: {
          score: 3,
          strengths: ["Klare Struktur"],
          improvements: ["Nennen Sie ein konkretes Ergebnis."],
          improvedAnswer: "Ein Beispiel mit einem messbaren Ergebnis macht die Antwort überzeugender.",
        },
      };
    },

    async evaluate({ context, transcript }) {
      await wait(FEATURES_WAIT_MS);
      failOn(`${transcript}\n${context}`, "feature-error");
      return {
        evaluation: {
          id: `preview-evaluation-${Date.now()}`,
          createdAt: Date.now(),
          summary: "Das Gespräch verlief freundlich und strukturiert.",
          wentWell: ["Sie haben Ihre Motivation klar begründet."],
          toImprove: ["Beispiele könnten konkreter sein."],
          questions: [{ question: "Warum möchten Sie bei uns arbeiten?", assessment: "Überzeugend beantwortet." }],
          openPoints: ["Frage nach dem Einarbeitungsplan"],
          thankYouMail: {
            subject: "Vielen Dank für das Gespräch",
            body: "Guten Tag,\n\nvielen Dank für das angenehme Gespräch.\n\nMit freundlichen Grüßen",
          },
        },
      };
    },

    async salary(request) {
      await wait(FEATURES_WAIT_MS);
      const text = [request.context, request.location, request.currentSalary, request.targetSalary].filter(Boolean).join("\n");
      failOn(text, "feature-error");
      return {
        salary: {
          range: { low: 50_000, high: 65_000, currency: "EUR", period: "year" },
          basis: "Beispielwerte für die lokale Vorschau.",
          recommendation: "Nennen Sie eine Spanne am oberen Ende.",
          phrases: ["Ich stelle mir ein Jahresgehalt zwischen 60.000 und 65.000 Euro vor."],
          levers: ["Weiterbildungsbudget"],
          createdAt: Date.now(),
        },
      };
    },
  };
}
