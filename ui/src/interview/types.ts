// The interview preparation record: its stages, profiles, practice results and the readiness rule.

export const PREP_STAGES = ["company", "position", "cv", "style", "instructions", "format", "review"] as const;
export type PrepStage = (typeof PREP_STAGES)[number];

/** The stages that are prepared with the service. */
export type ProfileStage = "company" | "position" | "cv";

export type StageStatus = "empty" | "importing" | "extracting" | "ready" | "failed";

export type Provenance = "user" | "website" | "cv" | "job-posting" | "inferred" | "unknown";

export interface PrepSource {
  id: string;
  kind: "url" | "paste";
  label: string;
  url?: string;
  finalUrl?: string;
  status: "ok" | "partial" | "failed";
  chars?: number;
  error?: string;
}

export interface ProfileItem {
  text: string;
  provenance: Provenance;
  sourceIds?: string[];
}

export interface CompanyProfile {
  name: string;
  summary: string;
  products: ProfileItem[];
  priorities: ProfileItem[];
  culture: ProfileItem[];
  facts: ProfileItem[];
  missing: string[];
}

export type Seniority = "unknown" | "junior" | "mid" | "senior" | "lead" | "executive";

export interface PositionProfile {
  title: string;
  seniority: Seniority;
  summary: string;
  responsibilities: ProfileItem[];
  requirements: ProfileItem[];
  niceToHave: ProfileItem[];
  terminology: string[];
  missing: string[];
}

export interface CvExperience {
  role: string;
  employer: string;
  period: string;
  highlights: string[];
}

export interface CvProfile {
  name?: string;
  headline: string;
  summary: string;
  experience: CvExperience[];
  skills: string[];
  achievements: ProfileItem[];
  education: string[];
  languages: string[];
  uncertain: string[];
}

export interface PracticeQuestion {
  id: string;
  category: string;
  question: string;
  why: string;
  answerDraft: string;
  basedOn: string[];
}

export interface PracticeFeedback {
  score: number;
  strengths: string[];
  improvements: string[];
  improvedAnswer: string;
}

export interface InterviewEvaluation {
  id: string;
  createdAt: number;
  summary: string;
  wentWell: string[];
  toImprove: string[];
  questions: { question: string; assessment: string }[];
  openPoints: string[];
  thankYouMail: { subject: string; body: string };
  meetingId: string;
}

export interface SalaryAdvice {
  range: { low: number; high: number; currency: string; period: string };
  basis: string;
  recommendation: string;
  phrases: string[];
  levers: string[];
  createdAt: number;
}

export interface WebStageInput {
  mode: "url" | "paste";
  url: string;
  text: string;
}

export interface WebStage<P> {
  input: WebStageInput;
  status: StageStatus;
  error?: string;
  sources: PrepSource[];
  profile: P | null;
  edited: boolean;
}

export interface CvStage {
  input: { mode: "file" | "paste"; text: string; fileName?: string };
  status: StageStatus;
  error?: string;
  profile: CvProfile | null;
  edited: boolean;
  skipped: boolean;
}

export type AnswerStyle = "natural" | "concise" | "professional";
export type AnswerFormat = "prose" | "bullets";

export interface InterviewRecord {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  lastUsedAt?: number;
  stage: PrepStage;
  completedStages: PrepStage[];
  status: "draft" | "ready";
  language?: "de" | "en";
  companyDepth?: "standard" | "executive";
  company: WebStage<CompanyProfile>;
  position: WebStage<PositionProfile>;
  cv: CvStage;
  style: AnswerStyle;
  customInstructions: string;
  format: AnswerFormat;
  questionBank?: PracticeQuestion[];
  evaluations?: InterviewEvaluation[];
  salary?: SalaryAdvice;
}

export const DEFAULT_INTERVIEW_TITLE = "Neues Vorstellungsgespräch";

export const ANSWER_STYLES: readonly { id: AnswerStyle; label: string; description: string }[] = [
  { id: "natural", label: "Natürlich", description: "Locker und persönlich, wie im echten Gespräch." },
  { id: "concise", label: "Kurz & direkt", description: "Auf den Punkt – die Kernaussage zuerst." },
  { id: "professional", label: "Professionell", description: "Sachlich und strukturiert, mit klaren Beispielen." },
];

export const ANSWER_FORMATS: readonly { id: AnswerFormat; label: string; description: string }[] = [
  { id: "prose", label: "Ausformulierter Text", description: "Sätze, die Sie direkt so sagen können." },
  { id: "bullets", label: "Stichpunkte", description: "Kurze Stichworte zum freien Sprechen." },
];

export const PROVENANCE_LABELS: Readonly<Record<Provenance, string>> = {
  user: "Ihre Angabe",
  website: "Webseite",
  cv: "Lebenslauf",
  "job-posting": "Stellenanzeige",
  inferred: "Vermutung",
  unknown: "Unbekannt",
};

const webStage = <P>(): WebStage<P> => ({
  input: { mode: "url", url: "", text: "" },
  status: "empty",
  sources: [],
  profile: null,
  edited: false,
});

/** A fresh preparation with every default. */
export function newInterview(id: string, now: number): InterviewRecord {
  return {
    id,
    title: DEFAULT_INTERVIEW_TITLE,
    createdAt: now,
    updatedAt: now,
    stage: "company",
    completedStages: [],
    status: "draft",
    company: webStage<CompanyProfile>(),
    position: webStage<PositionProfile>(),
    cv: { input: { mode: "file", text: "" }, status: "empty", profile: null, edited: false, skipped: false },
    style: "natural",
    customInstructions: "",
    format: "prose",
  };
}

const present = (value: unknown): value is string => typeof value === "string" && value !== "";

/** The company name and position title that are known, or the default title. */
export function interviewAutoTitle(record: InterviewRecord): string {
  const parts = [record.company?.profile?.name, record.position?.profile?.title].filter(present);
  return parts.length > 0 ? parts.join(" – ") : DEFAULT_INTERVIEW_TITLE;
}

/** Company and position summarised, and the CV summarised or skipped. */
export function isPrepComplete(record: InterviewRecord): boolean {
  const { company, position, cv } = record;
  return (
    company?.status === "ready" &&
    !!company.profile &&
    position?.status === "ready" &&
    !!position.profile &&
    cv?.status === "ready" &&
    (cv.skipped === true || !!cv.profile)
  );
}

export const languageOf = (record: InterviewRecord): "de" | "en" => (record.language === "en" ? "en" : "de");
