// The problem report the user copies into an issue: their description and a few facts about the
// app. It never holds conversation content, transcripts, logs or keys.
import { t } from "../i18n";
import type { Settings } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import type { Os } from "../settings/tables";
import { getDashboardOs } from "./kit/hooks";

export interface DiagnosticsFacts {
  os: Os;
  width: number;
  height: number;
  theme: Settings["theme"];
}

function currentFacts(): DiagnosticsFacts {
  return {
    os: getDashboardOs(),
    width: window.innerWidth,
    height: window.innerHeight,
    theme: getSettings().theme,
  };
}

const THEME_LABEL = {
  system: () => t("common.system"),
  light: () => t("common.light"),
  dark: () => t("common.dark"),
} as const;

export function buildDiagnostics(version: string | null | undefined, facts: DiagnosticsFacts = currentFacts()): string[] {
  const theme = (THEME_LABEL[facts.theme] ?? THEME_LABEL.system)();
  return [
    `Sorvanta: ${version || t("common.unknown")}`,
    `Betriebssystem: ${facts.os}`,
    `Fenster: ${facts.width}×${facts.height}`,
    `Darstellung: ${theme}`,
  ];
}

/** The Markdown text that goes to the clipboard. */
export function buildBugReport(description: string, diagnostics: readonly string[]): string {
  const text = description.trim() || t("dashboard.report_placeholder");
  const lines = [
    `### ${t("dashboard.report_heading")}`,
    text,
    "",
    `### ${t("dashboard.report_diagnostics")}`,
    "```",
    ...diagnostics,
    "```",
  ];
  return `${lines.join("\n")}\n`;
}
