import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { EngineError } from "../engine/errors";
import { ManagedClient } from "../engine/managedClient";
import { mockIPC } from "../host/bridge";
import { PREP_DEFAULT_MESSAGE, PREP_ERROR_MESSAGES, PrepError, prepErrorMessage, ServiceCallError } from "./prepErrors";
import {
  createRealFeaturesApi,
  createRealPrepApi,
  FEATURES_NOT_CONNECTED,
  getFeaturesApi,
  getPrepApi,
  PREP_NOT_CONNECTED,
  setFeaturesApi,
  setInterviewStarter,
  setPrepApi,
  startPreparedInterview,
  STARTER_MISSING,
  wrapServiceCall,
} from "./serviceCalls";
import { newInterview } from "./types";

const BASE = "http://127.0.0.1:9/svc";
type Answer = Response | "fail" | "hang";

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

/** The service over the fetch slot: device registration always works, the routes answer the rest. */
function service(route: (path: string, attempt: number) => Answer) {
  const calls: { path: string; body: unknown }[] = [];
  setFetchOverride(async (input, init) => {
    const path = new URL(String(input)).pathname.replace("/svc", "");
    if (path === "/v1/device") return json({ token: "device-1", expiresAt: Date.now() + 3_600_000 });
    const attempt = calls.filter((c) => c.path === path).length;
    calls.push({ path, body: JSON.parse(String(init?.body)) });
    const answer = route(path, attempt);
    if (answer === "fail") throw new TypeError("Failed to fetch");
    if (answer === "hang") {
      return new Promise<Response>((_r, reject) =>
        init?.signal?.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError"))),
      );
    }
    return answer;
  });
  return calls;
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected a failure");
}

let client: ManagedClient;
beforeEach(() => {
  localStorage.clear();
  mockIPC(() => null);
  client = new ManagedClient({ baseUrl: BASE });
});
afterEach(() => {
  setFetchOverride(null);
  setPrepApi(null);
  setFeaturesApi(null);
  setInterviewStarter(null);
  vi.useRealTimers();
});

describe("real clients", () => {
  const prep = () => createRealPrepApi(client);
  const features = () => createRealFeaturesApi(client);
  it.each([
    ["importUrl", "/v1/import", () => prep().importUrl({ url: "https://a.example", kind: "company", depth: "executive" }), 75_000],
    ["prepareCompany", "/v1/prepare/company", () => prep().prepareCompany({ sources: [], pastedText: "x" }), 90_000],
    ["preparePosition", "/v1/prepare/position", () => prep().preparePosition({ sources: [], companyName: "A" }), 90_000],
    ["prepareCv", "/v1/prepare/cv", () => prep().prepareCv({ text: "cv" }), 90_000],
    ["practiceQuestions", "/v1/practice/questions", () => features().practiceQuestions({ context: "c", language: "de" }), 90_000],
    [
      "practiceFeedback",
      "/v1/practice/feedback",
      () => features().practiceFeedback({ context: "c", language: "en", question: "q", answer: "a" }),
      60_000,
    ],
    ["evaluate", "/v1/evaluate", () => features().evaluate({ context: "c", language: "de", transcript: "t" }), 90_000],
    ["salary", "/v1/salary", () => features().salary({ context: "c", location: "Berlin" }), 90_000],
  ] as const)("%s posts to %s, passes the reply on and times out after its limit", async (_name, path, run, limit) => {
    const calls = service(() => json({ reply: path }));
    await expect(run()).resolves.toEqual({ reply: path });
    expect(calls.map((c) => c.path)).toEqual([path]);

    vi.useFakeTimers();
    service(() => "hang");
    const pending = failure(run());
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = (await pending) as ServiceCallError;
    expect(error).toBeInstanceOf(ServiceCallError);
    expect(error.code).toBe("upstream_timeout");
    expect(prepErrorMessage(error)).toBe(PREP_ERROR_MESSAGES.upstream_timeout);
  });

  it("repeats an import after one dropped connection, but not a summary", async () => {
    const calls = service((path, attempt) => (attempt === 0 ? "fail" : json({ pages: [], sources: [], missing: [], path })));
    await expect(prep().importUrl({ url: "https://a.example", kind: "job" })).resolves.toMatchObject({ path: "/v1/import" });
    const error = await failure(prep().prepareCompany({ sources: [], pastedText: "x" }));
    expect(error).toMatchObject({ code: "service_unavailable", message: "request failed" });
    expect(prepErrorMessage(error)).toBe(PREP_DEFAULT_MESSAGE);
    expect(calls.map((c) => c.path)).toEqual(["/v1/import", "/v1/import", "/v1/prepare/company"]);
  });

  it.each([
    ["url_blocked", PREP_ERROR_MESSAGES.url_blocked],
    ["rate_limited", PREP_ERROR_MESSAGES.rate_limited],
    ["service_unavailable", PREP_DEFAULT_MESSAGE],
  ])("a service error body with %s keeps its code and message", async (code, shown) => {
    service(() => json({ error: { code, message: "vom Dienst" } }, 422));
    const error = (await failure(prep().importUrl({ url: "https://a.example", kind: "company" }))) as ServiceCallError;
    expect(error).toMatchObject({ message: "vom Dienst", code, error: { code, message: "vom Dienst" } });
    expect(prepErrorMessage(error)).toBe(shown);
  });

  it("passes a stop on unchanged", async () => {
    const stop = new DOMException("Aborted", "AbortError");
    await expect(wrapServiceCall(() => Promise.reject(stop))).rejects.toBe(stop);
  });
});

describe("prepErrorMessage", () => {
  it.each([
    ["a preparation error", new PrepError("Eigener Text"), "Eigener Text"],
    ["a PDF without text", new EngineError({ kind: "input", title: "t", message: "m", code: "pdf-no-text" }), expect.stringMatching(/^Diese PDF enthält/)],
    ["a service error object", Object.assign(new Error("x"), { error: { code: "too_large" }, code: "refused" }), PREP_ERROR_MESSAGES.too_large],
    ["a code alone", Object.assign(new Error("x"), { code: "url_invalid" }), PREP_ERROR_MESSAGES.url_invalid],
    ["a code outside the table", Object.assign(new Error("x"), { code: "toString" }), PREP_DEFAULT_MESSAGE],
    ["anything else", "boom", PREP_DEFAULT_MESSAGE],
    ["a missing client", new Error(PREP_NOT_CONNECTED), PREP_DEFAULT_MESSAGE],
  ])("%s", (_name, error, message) => {
    expect(prepErrorMessage(error)).toEqual(message);
  });
});

describe("registries", () => {
  it("throw outside the simulator without a client, return the registered one, else the preview", async () => {
    expect(() => getPrepApi()).toThrow(PREP_NOT_CONNECTED);
    expect(() => getFeaturesApi()).toThrow(FEATURES_NOT_CONNECTED);
    await expect(startPreparedInterview(newInterview("a", 1))).rejects.toThrow(STARTER_MISSING);

    const own = createRealPrepApi(client);
    setPrepApi(own);
    expect(getPrepApi()).toBe(own);
    setPrepApi(null);

    window.__LUMERAY_MOCKED__ = true;
    expect(getPrepApi()).toBe(getPrepApi());
    expect(getFeaturesApi()).toBe(getFeaturesApi());
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await startPreparedInterview(newInterview("rec-1", 1));
    expect(info).toHaveBeenCalledWith("[prep] Gespräch starten", "rec-1");
    info.mockRestore();

    const starter = vi.fn();
    setInterviewStarter(starter);
    await startPreparedInterview(newInterview("rec-2", 1));
    expect(starter).toHaveBeenCalledWith(expect.objectContaining({ id: "rec-2" }));
  });
});

describe("preview clients", () => {
  beforeEach(() => {
    window.__LUMERAY_MOCKED__ = true;
    vi.useFakeTimers();
  });
  const settle = async <T>(promise: Promise<T>) => {
    const outcome = promise.then((value) => ({ value }), (error: unknown) => ({ error }));
    await vi.advanceTimersByTimeAsync(500);
    return outcome;
  };

  it.each([
    ["an unreachable address", () => getPrepApi().importUrl({ url: "https://nicht-erreichbar.example", kind: "job" }), "url_unreachable"],
    ["a timeout address", () => getPrepApi().importUrl({ url: "https://TIMEOUT.example", kind: "job" }), "upstream_timeout"],
    ["a marked pasted text", () => getPrepApi().prepareCompany({ sources: [], pastedText: "extraction-error" }), "upstream_error"],
    ["a marked page address", () => getPrepApi().preparePosition({ sources: [], pages: [{ url: "https://x/timeout", finalUrl: "", title: "", text: "", role: "" }] }), "upstream_timeout"],
    ["a marked answer", () => getFeaturesApi().practiceFeedback({ context: "", language: "de", question: "q", answer: "feature-error" }), "upstream_error"],
    ["a marked salary input", () => getFeaturesApi().salary({ context: "", location: "Timeout" }), "upstream_timeout"],
  ] as [string, () => Promise<unknown>, string][])("fail on demand for %s", async (_name, run, code) => {
    const outcome = await settle(run());
    expect(outcome).toMatchObject({ error: { message: "Vorschaufehler", code } });
  });

  it("answer with demo data of the service's shapes", async () => {
    const imported = await settle(getPrepApi().importUrl({ url: "https://firma.example", kind: "company" }));
    expect(imported).toMatchObject({ value: { pages: [{ role: "home" }], sources: [{ status: "ok" }, { status: "failed" }], missing: [expect.any(String)] } });
    const company = await settle(getPrepApi().prepareCompany({ sources: [{ id: "s1", kind: "url", label: "", status: "ok" }], pages: [] }));
    expect(company).toMatchObject({ value: { profile: { products: [{ provenance: "website", sourceIds: ["s1"] }] } } });
    const cv = await settle(getPrepApi().prepareCv({ text: "Mein Lebenslauf" }));
    expect(cv).toMatchObject({ value: { profile: { headline: "Profil aus Ihrem Lebenslauf (Beispiel)", summary: "Mein Lebenslauf" } } });
    const questions = await settle(getFeaturesApi().practiceQuestions({ context: "", language: "en" }));
    expect(questions).toMatchObject({ value: { questions: [{ question: expect.stringMatching(/^Why/) }, {}] } });
  });
});
