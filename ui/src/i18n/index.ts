import { MESSAGES_DE, type MessageKey } from "./messages.de";
import { MESSAGES_EN } from "./messages.en";

export { MESSAGES_DE, type MessageKey } from "./messages.de";
export { MESSAGES_EN } from "./messages.en";
export { conversationTitle, meetingTitle, shortDateTime } from "./dates";

export type MessageParams = Record<string, string | number | boolean | null | undefined>;

const PLACEHOLDER = /\{(\w+)\}/g;

/**
 * The German text of a key with its placeholders filled in. A missing or null parameter leaves
 * its placeholder as written. Nothing is escaped: render the result as text only.
 */
export function t(key: MessageKey, params: MessageParams = {}): string {
  const text: string = MESSAGES_DE[key];
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

const SOURCE_TO_KEY: ReadonlyMap<string, MessageKey> = (() => {
  const map = new Map<string, MessageKey>();
  for (const [key, english] of Object.entries(MESSAGES_EN) as [MessageKey, string][]) {
    map.set(english, key); // a later key with the same English text wins
  }
  return map;
})();

/** The German text for an English source text produced elsewhere, else the text itself. */
export function translateSource(text: string): string {
  const key = SOURCE_TO_KEY.get(text);
  return key ? t(key) : text;
}

const NOUNS: Readonly<Record<string, readonly [string, string]>> = {
  chat: ["Chat", "Chats"],
  meeting: ["Gespräch", "Gespräche"],
  file: ["Datei", "Dateien"],
  attachment: ["Anhang", "Anhänge"],
  prompt: ["Vorlage", "Vorlagen"],
  message: ["Nachricht", "Nachrichten"],
  question: ["Frage", "Fragen"],
  result: ["Ergebnis", "Ergebnisse"],
  "earlier line": ["frühere Zeile", "frühere Zeilen"],
  image: ["Bild", "Bilder"],
  line: ["Zeile", "Zeilen"],
  answer: ["Antwort", "Antworten"],
};

/** "1 Datei", "0 Dateien", "3 Dateien"; nouns outside the table are used as given. */
export function countLabel(n: number, noun: string, plural: string = `${noun}s`): string {
  const forms = Object.prototype.hasOwnProperty.call(NOUNS, noun) ? NOUNS[noun] : undefined;
  const word = n === 1 ? (forms ? forms[0] : noun) : forms ? forms[1] : plural;
  return `${n} ${word}`;
}

/** The German name of a language code; "auto" is "Automatisch". */
export function languageDisplayName(code: string, fallback: string): string {
  if (code === "auto") return "Automatisch";
  try {
    const names = new Intl.DisplayNames("de", { type: "language", fallback: "none" });
    return names.of(code) ?? fallback;
  } catch {
    return fallback;
  }
}
