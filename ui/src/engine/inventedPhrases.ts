// Speech models, given silence or noise, tend to write phrases from the subtitles they learnt
// from ("Thanks for watching", subtitle credits). Such transcripts are dropped.

/** Lower case, bracketed asides and the music sign removed, only letters and digits kept. */
export function normalizeForFilter(text: string): string {
  return text
    .toLowerCase()
    .replace(/\[[^\]]*\]|\([^)]*\)|♪/g, " ")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** Subtitle credits; a transcript with a word starting like one of these is invented. */
const CREDIT_WORDS = ["amara", "untertitel", "subtitles by", "sous-titres", "zdf"].map(normalizeForFilter);

const PHRASES = [
  "thank you",
  "thank you very much",
  "thanks for watching",
  "thank you for watching",
  "thanks for watching and see you next time",
  "please subscribe",
  "subscribe to the channel",
  "like and subscribe",
  "you",
  "bye",
  "bye bye",
  "the end",
  "so",
  "untertitel im auftrag des zdf",
  "untertitel im auftrag des zdf für funk",
  "untertitel der amara org community",
  "untertitelung des zdf",
  "vielen dank fürs zuschauen",
  "vielen dank für's zuschauen",
  "danke fürs zuschauen",
  "bis zum nächsten mal",
  "tschüss",
  "sous titres réalisés par la communauté d amara org",
  "sottotitoli creati dalla comunità amara org",
  "subtítulos realizados por la comunidad de amara org",
  "copyright",
  "music",
  "musik",
  "applause",
  "silence",
  "beep",
];
const KNOWN_PHRASES = new Set(PHRASES.map(normalizeForFilter));
/** Phrases that are invented at any length of clip. */
const ALWAYS_INVENTED = new Set(["you", "so", "copyright", "music", "musik", "beep", "silence", "applause"]);
/** Longer clips may really hold a short phrase such as "thank you". */
const SHORT_CLIP_MS = 2500;

/** True when the transcript of a clip of that length is most likely invented. */
export function isInventedTranscript(text: string, durationMs?: number): boolean {
  const normal = normalizeForFilter(text);
  if (normal === "") return true;
  const padded = ` ${normal}`;
  if (CREDIT_WORDS.some((word) => padded.includes(` ${word}`))) return true;
  if (!KNOWN_PHRASES.has(normal)) return false;
  return ALWAYS_INVENTED.has(normal) || durationMs === undefined || durationMs < SHORT_CLIP_MS;
}
