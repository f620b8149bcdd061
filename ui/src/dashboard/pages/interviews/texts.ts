// The fixed German texts of the interview pages that more than one component shows.
import type { PrepSource, PrepStage, Seniority } from "../../../interview/types";

export const STAGE_LABELS: Readonly<Record<PrepStage, string>> = {
  company: "Unternehmen",
  position: "Position",
  cv: "Lebenslauf",
  style: "Antwortstil",
  instructions: "Eigene Hinweise",
  format: "Antwortformat",
  review: "Überblick",
};

export const STAGE_PURPOSES: Readonly<Record<PrepStage, string>> = {
  company: "Lesen Sie die Unternehmenswebseite ein oder fügen Sie den Text ein und prüfen Sie die Zusammenfassung.",
  position: "Fügen Sie die Stellenanzeige als Adresse oder Text ein und prüfen Sie die Anforderungen.",
  cv: "Bereiten Sie Ihren Lebenslauf vor oder fahren Sie ohne Lebenslauf fort.",
  style: "Wählen Sie den Ton, in dem Sie Ihre Antworten sprechen möchten.",
  instructions: "Geben Sie an, worauf Ihre Antworten besonders eingehen sollen.",
  format: "Wählen Sie, wie die Antwortvorschläge angezeigt werden sollen.",
  review: "Prüfen Sie Ihre Angaben, bevor Sie das Gespräch starten.",
};

export const SENIORITY_LABELS: Readonly<Record<Seniority, string>> = {
  unknown: "Nicht angegeben",
  junior: "Berufseinstieg",
  mid: "Mit Berufserfahrung",
  senior: "Langjährige Berufserfahrung",
  lead: "Teamleitung",
  executive: "Geschäftsleitung",
};

export const SOURCE_STATUS_LABELS: Readonly<Record<PrepSource["status"], string>> = {
  ok: "Gelesen",
  partial: "Teilweise gelesen",
  failed: "Nicht gelesen",
};

export const INCOMPLETE_FEATURE = "Schließen Sie zuerst Ihre Vorbereitung ab.";

/** The operator's privacy statement, opened in the system browser. */
export const PRIVACY_URL = "https://sorvanta.com/datenschutz";

export const LIST_PATH = "/interviews";
export const preparationPath = (id: string, stage?: PrepStage) =>
  stage ? `${LIST_PATH}/${encodeURIComponent(id)}/${stage}` : `${LIST_PATH}/${encodeURIComponent(id)}`;
