// The shapes of the preparation's service calls, shared by the real and the preview clients.
import type {
  CompanyProfile,
  CvProfile,
  InterviewEvaluation,
  PositionProfile,
  PracticeFeedback,
  PracticeQuestion,
  PrepSource,
  SalaryAdvice,
} from "./types";

export interface ImportedPage {
  url: string;
  finalUrl: string;
  title: string;
  text: string;
  role: string;
}

export interface ImportResult {
  pages: ImportedPage[];
  sources: PrepSource[];
  missing: string[];
}

export interface ImportRequest {
  url: string;
  kind: "company" | "job";
  depth?: "executive";
}

export interface CompanyRequest {
  sources: PrepSource[];
  pages?: ImportedPage[];
  pastedText?: string;
  depth?: "executive";
}

export interface PositionRequest {
  sources: PrepSource[];
  pages?: ImportedPage[];
  pastedText?: string;
  companyName?: string;
}

export interface PrepApi {
  importUrl(request: ImportRequest): Promise<ImportResult>;
  prepareCompany(request: CompanyRequest): Promise<{ profile: CompanyProfile }>;
  preparePosition(request: PositionRequest): Promise<{ profile: PositionProfile }>;
  prepareCv(request: { text: string }): Promise<{ profile: CvProfile }>;
}

export type Language = "de" | "en";

export interface SalaryRequest {
  location?: string;
  currentSalary?: string;
  targetSalary?: string;
  context: string;
}

export interface FeaturesApi {
  practiceQuestions(request: { context: string; language: Language }): Promise<{ questions: PracticeQuestion[] }>;
  practiceFeedback(request: {
    context: string;
    language: Language;
    question: string;
    answer: string;
  }): Promise<{ feedback: PracticeFeedback }>;
  evaluate(request: {
    context: string;
    language: Language;
    transcript: string;
  }): Promise<{ evaluation: Omit<InterviewEvaluation, "meetingId"> }>;
  salary(request: SalaryRequest): Promise<{ salary: SalaryAdvice }>;
}
