// The simulator's network: the managed service answered in the page, ElevenLabs key checks
// refused without sending the key, everything else passed to the page's own fetch.

import { HARNESS_CHAT_ANSWER } from "../../core/demo";
import type { FetchFunction } from "../../core/fetchOverride";

export const ELEVENLABS_HOSTS = ["api.elevenlabs.io", "api.us.elevenlabs.io", "api.eu.residency.elevenlabs.io"];
const ELEVENLABS_REALTIME = "wss://api.elevenlabs.io/v1/speech-to-text/realtime";
const STT_TOKEN_PREFIX = "harness-stt-";
const EXAMPLE_URL = "https://www.example.com/";

export { HARNESS_CHAT_ANSWER };
const NOT_AVAILABLE = {
  error: { code: "bad_request", message: "Diese Anfrage ist nicht verfügbar. Bitte versuchen Sie es erneut." },
};
const SAMPLE = ["Dies sind Beispieldaten."];

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

/** What the simulated chat answers: the text, cut into deltas of `chunkChars` characters, sent
 * `perTick` deltas at a time with a task between (0: the whole body at once). */
export interface HarnessChatAnswer {
  text: string;
  chunkChars: number;
  perTick: number;
}

const DEFAULT_CHAT_ANSWER: HarnessChatAnswer = { text: HARNESS_CHAT_ANSWER, chunkChars: 24, perTick: 0 };
let chatAnswer = DEFAULT_CHAT_ANSWER;

/** How many characters of the last chat answer have been sent so far. */
let chatAnswerSent = 0;

/** The characters of the simulated chat answer sent so far by its latest stream. */
export function harnessChatAnswerSent(): number {
  return chatAnswerSent;
}

/** Sets the simulated chat answer (the browser tests' long answers); no argument restores the demo one. */
export function setHarnessChatAnswer(answer: Partial<HarnessChatAnswer> = {}): void {
  chatAnswer = { ...DEFAULT_CHAT_ANSWER, ...answer };
  chatAnswer.chunkChars = Math.max(1, Math.floor(chatAnswer.chunkChars));
}

const sseEvent = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
const DONE_EVENT = sseEvent("done", {
  stopReason: "end_turn",
  usage: { inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
});

/**
 * A chat reply as the service streams it. The answer set for the tests goes to answers only:
 * the utility completions around them (titles, follow-ups) get the short demo reply, as they
 * would from the service, and do not count as the answer sent.
 */
function chatStream(route: unknown, signal: AbortSignal | undefined): Response {
  const answer = route === "utility" ? DEFAULT_CHAT_ANSWER : chatAnswer;
  const { text, chunkChars, perTick } = answer;
  const events: string[] = [];
  for (let i = 0; i < text.length; i += chunkChars) events.push(sseEvent("delta", { text: text.slice(i, i + chunkChars) }));
  events.push(DONE_EVENT);
  const headers = { "content-type": "text/event-stream" };
  if (perTick <= 0) return new Response(events.join(""), { status: 200, headers });
  const encoder = new TextEncoder();
  let next = 0;
  // Only the answer a test set streams in ticks (the short default comes at once).
  chatAnswerSent = 0;
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (next > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      if (signal?.aborted) {
        controller.error(new DOMException("Stopped", "AbortError"));
        return;
      }
      controller.enqueue(encoder.encode(events.slice(next, next + perTick).join("")));
      next += perTick;
      chatAnswerSent = Math.min(text.length, next * chunkChars);
      if (next >= events.length) controller.close();
    },
  });
  return new Response(body, { status: 200, headers });
}

async function jsonBody(init: RequestInit | undefined, request: Request | null): Promise<Record<string, unknown>> {
  try {
    const raw = request ? await request.clone().text() : typeof init?.body === "string" ? init.body : "";
    const parsed = raw ? JSON.parse(raw) : {};
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch {
    return {};
  }
}

async function managedAnswer(
  path: string,
  init: RequestInit | undefined,
  request: Request | null,
  signal: AbortSignal | undefined,
): Promise<Response> {
  const now = Date.now();
  switch (path) {
    case "/v1/device":
      return json({ token: "sample-pairing-bytestring", expiresAt: now + 3600000 });
    case "/v1/health":
      return json({ ok: true, version: "harness" });
    case "/v1/stt/token":
      return json({
        provider: "elevenlabs",
        token: STT_TOKEN_PREFIX + crypto.randomUUID(),
        expiresAt: now + 900000,
        url: ELEVENLABS_REALTIME,
        model: "scribe_v2_realtime",
      });
    case "/v1/import": {
      const body = await jsonBody(init, request);
      const url = typeof body.url === "string" && body.url !== "" ? body.url : EXAMPLE_URL;
      return json({
        pages: [
          {
            url,
            finalUrl: url,
            title: "Beispielunternehmen",
            text: "Unser Team entwickelt digitale Produkte für Unternehmen.",
            role: body.kind === "job" ? "posting" : "home",
          },
        ],
        sources: [
          { id: "harness-source", kind: "url", label: "Beispielunternehmen", url, finalUrl: url, status: "ok", chars: 62, fetchedAt: now },
        ],
        missing: [],
      });
    }
    case "/v1/prepare/company":
      return json({
        profile: {
          name: "Beispielunternehmen",
          summary: "Das Unternehmen entwickelt digitale Produkte.",
          products: [], priorities: [], culture: [], facts: [],
          missing: SAMPLE,
        },
      });
    case "/v1/prepare/position":
      return json({
        profile: {
          title: "Produktmanager",
          seniority: "unknown",
          summary: "Sie betreuen die Entwicklung digitaler Produkte.",
          responsibilities: [], requirements: [], niceToHave: [], terminology: [],
          missing: SAMPLE,
        },
      });
    case "/v1/prepare/cv":
      return json({
        profile: {
          headline: "Beispielprofil",
          summary: "Ein Beispiel für die lokale Vorschau.",
          experience: [], skills: [], achievements: [], education: [], languages: [],
          uncertain: SAMPLE,
        },
      });
    case "/v1/practice/questions": {
      const body = await jsonBody(init, request);
      const en = body.language === "en";
      return json({
        questions: [
          {
            id: "harness-question",
            category: en ? "Motivation" : "Motivation",
            question: en ? "Why would you like to join us?" : "Warum möchten Sie zu uns wechseln?",
            why: en ? "Shows what you know about the company." : "Zeigt, was Sie über das Unternehmen wissen.",
            answerDraft: en ? "Your products match my experience." : "Ihre Produkte passen zu meiner Erfahrung.",
            basedOn: [],
          },
        ],
      });
    }
    case "/v1/practice/feedback":
      return json({
        feedback: { score: 3, strengths: SAMPLE, improvements: SAMPLE, improvedAnswer: "Dies ist eine Beispielantwort." },
      });
    case "/v1/evaluate":
      return json({
        evaluation: {
          id: crypto.randomUUID(),
          createdAt: now,
          summary: "Dies ist eine Beispielauswertung.",
          wentWell: SAMPLE, toImprove: SAMPLE,
          questions: [{ question: "Warum möchten Sie zu uns wechseln?", assessment: "Beispielbewertung." }],
          openPoints: SAMPLE,
          thankYouMail: { subject: "Vielen Dank für das Gespräch", body: "Guten Tag,\n\nvielen Dank für das Gespräch." },
        },
      });
    case "/v1/salary":
      return json({
        salary: {
          range: { low: 50000, high: 65000, currency: "EUR", period: "year" },
          basis: "Dies sind Beispieldaten.",
          recommendation: "Nennen Sie eine Spanne.",
          phrases: SAMPLE, levers: SAMPLE,
          createdAt: now,
        },
      });
    case "/v1/chat":
      return chatStream((await jsonBody(init, request)).route, signal);
    default:
      return json(NOT_AVAILABLE, 404);
  }
}

/** The fetch override of the simulator over the given managed-service address. */
export function createFakeNetwork(managedBase: string, pageFetch: FetchFunction = (...a) => fetch(...a)): FetchFunction {
  const base = managedBase.replace(/\/+$/, "");
  return async (input, init) => {
    const request = typeof Request !== "undefined" && input instanceof Request ? input : null;
    const address = request ? request.url : String(input);
    if (address.startsWith(`${base}/v1/`)) {
      const signal = init?.signal ?? request?.signal;
      if (signal?.aborted) throw new DOMException("Stopped", "AbortError");
      const path = new URL(address).pathname.slice(new URL(base).pathname.replace(/\/+$/, "").length);
      return managedAnswer(path, init, request, signal ?? undefined);
    }
    let host = "";
    try {
      host = new URL(address).hostname;
    } catch {
      // Relative addresses belong to the page.
    }
    if (ELEVENLABS_HOSTS.includes(host)) {
      return json(
        { detail: { status: "invalid_api_key", message: "Invalid API key (browser harness: keys are never sent)" } },
        401,
      );
    }
    return pageFetch(input, init);
  };
}
