import { t } from "../i18n";

// What the sessions send to the model when the user gave no text of their own.

export const LISTEN_REQUEST_TEXTS = {
  questionExtra:
    "The other person just asked the question in the user message. Give me an answer I can say out loud right now, using the whole conversation for context.",
  pauseUser: "Respond to the latest part of the conversation.",
  pauseExtra:
    "The conversation just paused. Respond to what was said most recently: short, directly usable, no preamble.",
  get generateUser(): string {
    return t("overlay.what_should_i_say_now");
  },
  generateExtra: "Suggest what I should say next, based on the latest lines of the conversation.",
  get generateQuestion(): string {
    return t("overlay.suggested_response");
  },
  attachmentsOnlyUser: "Take a look at what I attached and help me with it in this conversation.",
  intervalExtra: "A fresh screenshot of my screen is attached. Use it together with the conversation.",
};

export const ASK_REQUEST_TEXTS = {
  attachmentsOnlyUser: "Take a look at what I attached and help me with it.",
  imageDropped: (count: number, modelLabel: string): string =>
    `${count === 1 ? "1 Bild wurde" : `${count} Bilder wurden`} nicht gesendet: ${modelLabel} kann keine Bilder lesen.`,
};

export const DEFAULT_INTERVAL_PROMPT =
  "Look at my screen. What changed, and is there anything I should answer or act on right now?";
