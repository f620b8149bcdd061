// Fixed screens of the overlay for the browser simulator (?scenario=…): the stores are put into
// one state, the Ask session's actions are replaced by scripted ones, and no session starts.
import type { Message, ListenAnswer, TranscriptSegment } from "../../db";
import { serviceError } from "../../engine/errors";
import { askOps, askStore, listenStore, sessionErrors, setListenLevels, shellStore, type ComposerItem } from "../../sessions";
import { t } from "../../i18n";
import { demoId, HARNESS_CHAT_ANSWER } from "../../core/demo";
import type { ModelRef } from "../../settings/record";

export const SCENARIOS = [
  "idle",
  "mic-permission-denied",
  "ask-streaming",
  "ask-answer-followups",
  "ask-attachments",
  "ask-error",
  "ask-model-picker",
  "listen-idle",
  "listen-live",
  "listen-paused",
  "listen-ended-recap",
  "listen-notes-only",
  "listen-notes-only-answer",
  "listen-notes-only-ended",
  "ask-text-only",
  "listen-still-there",
  "listen-meeting-detected",
  "settings-open",
  "history-open",
] as const;

export type Scenario = (typeof SCENARIOS)[number];

export function isScenario(name: string | null): name is Scenario {
  return (SCENARIOS as readonly string[]).includes(name ?? "");
}

const NOW = Date.now();
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const QUESTION = "Welche Erfahrung bringen Sie für diese Stelle mit?";
const FOLLOW_UPS = ["Ein Beispiel aus dem letzten Projekt?", "Wie messen Sie Ergebnisse?", "Was war schwierig?"];

const message = (id: string, role: Message["role"], content: string, extra: Partial<Message> = {}): Message => ({
  id,
  conversationId: "demo",
  role,
  content,
  createdAt: NOW,
  ...extra,
});

const answered = (): Message[] => [message("q1", "user", QUESTION), message("a1", "assistant", HARNESS_CHAT_ANSWER)];

const segments = (): TranscriptSegment[] =>
  [
    ["them", "Hi, thanks for joining today. Can you hear me okay?"],
    ["you", "Yes, perfectly. Thanks for having me."],
    ["them", "Great. What experience do you bring for this role?"],
  ].map(([speaker, text], index) => ({
    id: `s${index}`,
    meetingId: "demo-meeting",
    speaker: speaker!,
    text: text!,
    startedAt: NOW - 60_000 + index * 9000,
    endedAt: NOW - 55_000 + index * 9000,
  }));

const listenAnswer = (id: string, answer: string): ListenAnswer => ({
  id,
  meetingId: "demo-meeting",
  trigger: "auto",
  question: "What experience do you bring for this role?",
  answer,
  createdAt: NOW,
});

/** Scripted Ask actions: a question is answered with the demo answer at once. */
function scriptAsk(): void {
  const answer = async (text: string) => {
    const state = askStore.getState();
    const id = String(state.messages.length + 1);
    askStore.setState({
      messages: [...state.messages, message(`q${id}`, "user", text), message(`a${id}`, "assistant", HARNESS_CHAT_ANSWER)],
      followUps: FOLLOW_UPS,
      composer: { ...state.composer, draft: "" },
    });
  };
  askOps.send = async (text) => answer((text ?? askStore.getState().composer.draft).trim() || QUESTION);
  askOps.sendChip = async (chip) => answer(String(chip));
  askOps.retry = async () => askStore.setState({ error: null });
  askOps.newConversation = () => askStore.setState({ messages: [], followUps: [], error: null });
  askOps.stop = () => askStore.setState({ streamingId: null });
}

const TEXT_ONLY: ModelRef = { kind: "provider", providerId: "demo", model: "text-model" };

/** The simulator's demo sales call: an ended meeting with a stored summary (the recap). */
export const RECAP_MEETING_ID = demoId(100);

/** Puts the stores into the scenario's screen. */
export function applyScenario(scenario: Scenario): void {
  scriptAsk();
  const ask = askStore.setState;
  const listen = listenStore.setState;
  const tab = scenario.startsWith("listen") || scenario === "mic-permission-denied" ? "listen" : "ask";
  shellStore.setState({ tab, settingsOpen: scenario === "settings-open", historyOpen: scenario === "history-open" });
  switch (scenario) {
    case "ask-streaming":
      ask({ messages: [message("q1", "user", QUESTION), message("a1", "assistant", HARNESS_CHAT_ANSWER.slice(0, 60))], streamingId: "a1" });
      break;
    case "ask-answer-followups":
    case "ask-model-picker":
      ask({ messages: answered(), followUps: FOLLOW_UPS });
      break;
    case "ask-attachments": {
      const image = (id: string, state: ComposerItem["state"]): ComposerItem => ({
        id,
        name: `Bildschirmaufnahme ${id}.png`,
        kind: "image",
        state,
        ...(state === "ready" ? { attachment: { id, kind: "image", name: `${id}.png`, mime: "image/png", size: 68, base64: PIXEL, source: "screenshot" } } : {}),
        ...(state === "error" ? { error: serviceError("unknown").friendly } : {}),
      });
      const doc = (id: string, name: string, state: ComposerItem["state"]): ComposerItem => ({
        id,
        name,
        kind: "file",
        state,
        ...(state === "ready" ? { attachment: { id, kind: "file", name, mime: "application/pdf", size: 182_000, text: "…", source: "upload" } } : {}),
      });
      ask({
        composer: {
          draft: "Bitte fassen Sie die Unterlagen zusammen.",
          attachments: [image("1", "ready"), image("2", "processing"), image("3", "error"), doc("4", "Lebenslauf.pdf", "ready"), doc("5", "Stelle.docx", "processing"), doc("6", "Notizen.txt", "error")],
          statusLine: "1 Bild und 1 Datei angehängt · 2 Anhänge werden verarbeitet",
          warning: "Die Bilder konnten nicht gesendet werden. Entfernen Sie sie und versuchen Sie es erneut.",
        },
      });
      break;
    }
    case "ask-error":
      ask({ messages: [message("q1", "user", QUESTION), message("a1", "assistant", "", { error: "auth" })], error: serviceError("auth").friendly });
      break;
    case "ask-text-only":
      ask({
        messages: answered(),
        model: TEXT_ONLY,
        modelOptions: [{ ref: TEXT_ONLY, label: "Text model", group: "Demo", supportsImages: false }],
      });
      break;
    case "mic-permission-denied":
      listen({ status: "idle", error: sessionErrors.micDenied() });
      break;
    case "listen-live":
    case "listen-notes-only":
    case "listen-notes-only-answer":
      setListenLevels({ mic: 0.3, system: 0.6 });
      listen({
        status: "listening",
        meetingId: "demo-meeting",
        startedAt: NOW - 65_000,
        elapsedMs: 65_000,
        segments: segments(),
        interim: [{ id: "i1", speaker: "them", startedAt: NOW - 2000, text: "And how do you" }],
        sources: { mic: true, system: true },
        autoResponses: scenario === "listen-live" ? "questions" : "transcription-only",
        answers: scenario === "listen-notes-only" ? [] : [listenAnswer("la1", HARNESS_CHAT_ANSWER)],
        streamingAnswerId: scenario === "listen-live" ? "la1" : null,
        responseQueued: scenario === "listen-live",
        followUps: scenario === "listen-live" ? FOLLOW_UPS : [],
      });
      break;
    case "listen-paused":
      listen({
        status: "paused",
        meetingId: "demo-meeting",
        startedAt: NOW - 125_000,
        elapsedMs: 125_000,
        segments: segments(),
        notices: [
          {
            id: "paused-tab",
            tone: "info",
            text: t("overlay.paused_you_switched_to_ask"),
            action: {
              label: t("common.resume"),
              // Scripted: no session runs behind the screen.
              run: () => listenStore.setState({ status: "listening", notices: [] }),
            },
          },
        ],
      });
      break;
    case "listen-ended-recap":
    case "listen-notes-only-ended": {
      const notesOnly = scenario === "listen-notes-only-ended";
      listen({
        status: "ended",
        meetingId: RECAP_MEETING_ID,
        startedAt: NOW - 600_000,
        elapsedMs: 600_000,
        segments: segments(),
        ...(notesOnly ? { autoResponses: "transcription-only" as const } : {}),
        answers: notesOnly ? [] : [listenAnswer("la1", HARNESS_CHAT_ANSWER)],
      });
      break;
    }
    case "listen-still-there":
      listen({ status: "listening", meetingId: "demo-meeting", startedAt: NOW - 3_600_000, elapsedMs: 3_600_000, stillThere: { deadline: Date.now() + 10_000 } });
      break;
    case "listen-meeting-detected":
      listen({ status: "idle", detectedMeeting: { app: "Zoom" } });
      break;
    default:
      break;
  }
}
