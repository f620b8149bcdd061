// The preparation's calls to the managed service: the two client registries the store asks,
// the real clients over the managed-service client, and the interview starter.
import { EngineError, type FriendlyError } from "../engine/errors";
import { BackendError, managedClient, type ManagedClient } from "../engine/managedClient";
import { ServiceCallError } from "./prepErrors";
import { createPreviewFeaturesApi, createPreviewPrepApi } from "./previewClients";
import type { InterviewRecord } from "./types";

export type {
  ImportedPage,
  ImportResult,
  ImportRequest,
  CompanyRequest,
  PositionRequest,
  PrepApi,
  Language,
  SalaryRequest,
  FeaturesApi,
} from "./serviceTypes";
import type { FeaturesApi, PrepApi } from "./serviceTypes";

const SECOND = 1000;
export const PREP_TIME_LIMITS = {
  importUrl: 75 * SECOND,
  prepareCompany: 90 * SECOND,
  preparePosition: 90 * SECOND,
  prepareCv: 90 * SECOND,
  practiceQuestions: 90 * SECOND,
  practiceFeedback: 60 * SECOND,
  evaluate: 90 * SECOND,
  salary: 90 * SECOND,
} as const;

function friendlyOf(error: unknown): FriendlyError | null {
  if (error instanceof EngineError) return error.friendly;
  const friendly = typeof error === "object" && error !== null ? (error as { friendly?: unknown }).friendly : undefined;
  return typeof friendly === "object" && friendly !== null && typeof (friendly as FriendlyError).kind === "string"
    ? (friendly as FriendlyError)
    : null;
}

/** Runs one service call and gives its failure a service error code. */
export async function wrapServiceCall<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (error) {
    if (error instanceof BackendError) {
      throw new ServiceCallError(error.api.error.message, error.api.error.code, { ...error.api.error }, error);
    }
    const friendly = friendlyOf(error);
    if (friendly) {
      const code = friendly.code ?? (friendly.kind === "timeout" ? "upstream_timeout" : "service_unavailable");
      throw new ServiceCallError("request failed", code, undefined, error);
    }
    throw error;
  }
}

type Operation = keyof typeof PREP_TIME_LIMITS;

function call<T>(client: ManagedClient, operation: Operation, body: object): Promise<T> {
  return wrapServiceCall(() =>
    client[operation]<T>(body as Record<string, unknown>, { timeoutMs: PREP_TIME_LIMITS[operation] }),
  );
}

/** Preparation calls over the given client of the managed service. */
export function createRealPrepApi(client: ManagedClient = managedClient): PrepApi {
  return {
    importUrl: (request) => call(client, "importUrl", request),
    prepareCompany: (request) => call(client, "prepareCompany", request),
    preparePosition: (request) => call(client, "preparePosition", request),
    prepareCv: (request) => call(client, "prepareCv", request),
  };
}

/** Practice, evaluation and salary calls over the given client of the managed service. */
export function createRealFeaturesApi(client: ManagedClient = managedClient): FeaturesApi {
  return {
    practiceQuestions: (request) => call(client, "practiceQuestions", request),
    practiceFeedback: (request) => call(client, "practiceFeedback", request),
    evaluate: (request) => call(client, "evaluate", request),
    salary: (request) => call(client, "salary", request),
  };
}

export const realPrepApi: PrepApi = createRealPrepApi();
export const realFeaturesApi: FeaturesApi = createRealFeaturesApi();

// ---------------------------------------------------------------------------------------------
// Registries

const inSimulator = () => typeof window !== "undefined" && window.__LUMERAY_MOCKED__ === true;

let prepApi: PrepApi | null = null;
let featuresApi: FeaturesApi | null = null;
let previewPrep: PrepApi | null = null;
let previewFeatures: FeaturesApi | null = null;
let starter: ((record: InterviewRecord) => Promise<void> | void) | null = null;

export const PREP_NOT_CONNECTED = "Die Vorbereitung ist noch nicht mit dem Dienst verbunden. Bitte versuchen Sie es später erneut.";
export const FEATURES_NOT_CONNECTED =
  "Die Funktion ist noch nicht mit dem Dienst verbunden. Versuchen Sie es später erneut; Ihre Angaben bleiben erhalten.";
export const STARTER_MISSING =
  "Das Gespräch konnte noch nicht gestartet werden. Ihre Vorbereitung bleibt gespeichert; versuchen Sie es später erneut.";

export function setPrepApi(client: PrepApi | null): void {
  prepApi = client;
}

export function getPrepApi(): PrepApi {
  if (prepApi) return prepApi;
  if (inSimulator()) return (previewPrep ??= createPreviewPrepApi());
  throw new Error(PREP_NOT_CONNECTED);
}

export function setFeaturesApi(client: FeaturesApi | null): void {
  featuresApi = client;
}

export function getFeaturesApi(): FeaturesApi {
  if (featuresApi) return featuresApi;
  if (inSimulator()) return (previewFeatures ??= createPreviewFeaturesApi());
  throw new Error(FEATURES_NOT_CONNECTED);
}

export function setInterviewStarter(start: ((record: InterviewRecord) => Promise<void> | void) | null): void {
  starter = start;
}

/** Hands the record to the window's interview starter. */
export async function startPreparedInterview(record: InterviewRecord): Promise<void> {
  if (starter) return void (await starter(record));
  if (inSimulator()) {
    console.info("[prep] Gespräch starten", record.id);
    return;
  }
  throw new Error(STARTER_MISSING);
}
