// Rule-based reading of the live transcript, without a model: did the other side just ask
// something, is a line only an acknowledgement, does the microphone merely repeat the
// loudspeaker, does a line repeat an earlier one, and what kind of conversation is this.
// English and German; all functions are pure.
import { BACKCHANNEL_DE, BACKCHANNEL_EN, CONTEXT_KEYWORDS, STOP_WORDS } from "./detectorWords";

export type QuestionReason =
  | "question-mark"
  | "interrogative"
  | "imperative-request"
  | "tag-question"
  | "backchannel"
  | "too-short"
  | "none";

export interface QuestionResult {
  isQuestion: boolean;
  confidence: number;
  reason: QuestionReason;
}

export type ConversationContext = "interview" | "coding" | "meeting" | "translate" | "general";

export interface ContextResult {
  context: ConversationContext;
  confidence: number;
}

export interface TimedText {
  text: string;
  startedAt: number;
  endedAt: number;
}

const round2 = (value: number) => Math.round((value + Number.EPSILON) * 100) / 100;

// ---------------------------------------------------------------------------------------------
// Text forms

/** Lower case, uniform quotes, only letters, digits, ' - ? . ! , ; : and single spaces. */
export function normalizeText(text: string): string {
  return text
    .toLowerCase()
    .replace(/[’‘`´]/g, "'")
    .replace(/[“”„«»]/g, '"')
    .replace(/[^\p{L}\p{N}'"\-\s?.!,;:]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function words(text: string): string[] {
  const out: string[] = [];
  for (const raw of normalizeText(text).replace(/[?.!,;:"]/g, " ").split(" ")) {
    for (const part of raw.replace(/^-+|-+$/g, "").split("-")) {
      const word = part.replace(/^'+|'+$/g, "");
      if (word) out.push(word);
    }
  }
  return out;
}

const FILLERS = new Set(["um", "uh", "uhm", "umm", "erm", "er", "hmm", "hm", "mhm", "äh", "ähm", "öhm", "ehm"]);
const FOLD: Readonly<Record<string, string>> = { ä: "ae", ö: "oe", ü: "ue", ß: "ss" };

function contentWords(text: string): string[] {
  return words(text)
    .filter((word) => !FILLERS.has(word))
    .map((word) => word.replace(/[äöüß]/g, (c) => FOLD[c]));
}

const CLOSERS = `"'”’»)\\]`;
const SENTENCE_END = new RegExp(`[.!?…]+[${CLOSERS}]*`, "g");
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

export function sentences(text: string): string[] {
  const flat = text.replace(/\s+/g, " ").trim();
  const out: string[] = [];
  let last = 0;
  for (const match of flat.matchAll(SENTENCE_END)) {
    const end = (match.index ?? 0) + match[0].length;
    out.push(flat.slice(last, end));
    last = end;
  }
  out.push(flat.slice(last));
  return out.map((piece) => piece.trim()).filter((piece) => LETTER_OR_DIGIT.test(piece));
}

function editDistance(a: string, b: string): number {
  if (a === b) return 0;
  let previous = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    for (let j = 1; j <= b.length; j++) {
      current[j] = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = current;
  }
  return previous[b.length];
}

function wordsMatch(a: string, b: string): boolean {
  if (a === b) return true;
  const shorter = Math.min(a.length, b.length);
  if (shorter >= 8) return editDistance(a, b) <= 2;
  if (shorter >= 5) return editDistance(a, b) <= 1;
  return false;
}

/** How many words of a find a partner in b, each word of b used once. */
function matchedCount(a: readonly string[], b: readonly string[]): number {
  const used = new Array<boolean>(b.length).fill(false);
  let count = 0;
  for (const word of a) {
    let at = b.findIndex((other, i) => !used[i] && other === word);
    if (at < 0) at = b.findIndex((other, i) => !used[i] && wordsMatch(word, other));
    if (at >= 0) {
      used[at] = true;
      count++;
    }
  }
  return count;
}

function bigrams(text: string): Map<string, number> {
  const counts = new Map<string, number>();
  for (let i = 0; i + 1 < text.length; i++) {
    const pair = text.slice(i, i + 2);
    counts.set(pair, (counts.get(pair) ?? 0) + 1);
  }
  return counts;
}

function bigramSimilarity(a: string, b: string): number {
  const x = a.replace(/\s+/g, " ");
  const y = b.replace(/\s+/g, " ");
  if (!x || !y) return 0;
  if (x === y) return 1;
  const bx = bigrams(x);
  const by = bigrams(y);
  const total = x.length - 1 + (y.length - 1);
  if (total <= 0) return 0;
  let shared = 0;
  for (const [pair, count] of bx) shared += Math.min(count, by.get(pair) ?? 0);
  return (2 * shared) / total;
}

// ---------------------------------------------------------------------------------------------
// Backchannel

const BACKCHANNEL: ReadonlySet<string> = new Set(
  [...BACKCHANNEL_EN, ...BACKCHANNEL_DE].map((phrase) => words(phrase).join(" ")),
);

function coveredByBackchannel(list: readonly string[]): boolean {
  let at = 0;
  while (at < list.length) {
    let step = 0;
    for (let n = Math.min(4, list.length - at); n >= 1; n--) {
      if (BACKCHANNEL.has(list.slice(at, at + n).join(" "))) {
        step = n;
        break;
      }
    }
    if (step === 0) return false;
    at += step;
  }
  return true;
}

/** True for a line that only acknowledges ("okay, thanks", "ja genau"). */
export function isBackchannel(text: string): boolean {
  const list = words(text);
  if (list.length === 0) return true;
  if (list.length > 8) return false;
  return coveredByBackchannel(list);
}

// ---------------------------------------------------------------------------------------------
// Question rules

const B = "(?![\\p{L}\\p{N}])";
const alt = (list: string) => `(?:${list})`;
/** A rule pattern: matched at the start, ending at a word boundary. */
const rule = (source: string) => new RegExp(`^(?:${source})${B}`, "u");

const MARKERS = alt(
  [
    "alles klar", "all right", "thank you", "got it", "i see", "okay gut", "gut gut", "sehr gut", "sehr schön",
    "ach so", "so", "um+", "uh+", "uhm", "erm", "well", "okay", "ok", "alright", "right", "and", "but", "also",
    "now", "yeah", "yes", "great", "cool", "perfect", "good", "nice", "thanks", "then", "anyway", "actually",
    "basically", "gut", "und", "ja", "na", "ähm", "äh", "hm+", "genau", "prima", "super", "perfekt", "schön",
    "danke", "dann", "jetzt", "nun", "mhm", "achso", "interesting", "interessant", "understood", "verstehe",
  ].join("|"),
);
const LEADING_MARKERS = new RegExp(`^(?:${MARKERS}\\s+)+`, "u");

/** The sentence without punctuation and without leading fillers and acknowledgements. */
function stripLeading(text: string): string {
  let out = normalizeText(text).replace(/[?.!,;:"…]/g, " ").replace(/\s+/g, " ").trim();
  for (;;) {
    const next = out.replace(LEADING_MARKERS, "");
    if (next === out) return out;
    out = next;
  }
}

type Score = { confidence: number; reason: QuestionReason };
/** A rule's verdict: a score, "none" (stop, no result) or undefined (try the next rule). */
type Verdict = Score | "none" | undefined;

const AUX =
  "do|does|did|can|could|would|will|should|shall|may|might|must|have|has|had|are|is|was|were|am|don't|doesn't|" +
  "didn't|can't|couldn't|wouldn't|won't|shouldn't|haven't|hasn't|hadn't|aren't|isn't|wasn't|weren't|dont|doesnt|" +
  "didnt|cant|couldnt|wouldnt|wont|shouldnt|havent|hasnt|isnt|arent|wasnt|werent";
const AUX_SET = new Set(AUX.split("|"));
const EN_SUBJECT =
  "you|you've|you're|you'd|you'll|we|we've|we're|they|they're|i|i've|i'm|he|she|it|there|that|this|these|those|" +
  "your|our|their|his|her|its|the|any|anyone|anybody|someone|somebody|everyone|everybody|people|my|ya|u|y'all";
const EN_PRONOUNS = new Set(
  "i you we they he she it there i'm you're we're they're it's i've we've you've they've i'd we'd i'll we'll".split(" "),
);
const EN_DETERMINERS = new Set("the a an this that these those my our your their his her its".split(" "));
const EN_QUESTION_WORDS = new Set("what why how when where who whom whose which".split(" "));

const EN_AUX_SUBJECT = rule(`${alt(AUX)} ${alt(EN_SUBJECT)}`);
const EN_DO_IT = /^do (?:it|that|this)(?: (?:now|please|again|quickly|later))?$/u;
const EN_EXCLAMATION = rule(
  "what an?|how (?:nice|cool|great|interesting|wonderful|lovely|funny|sad|awful|kind|sweet|exciting|amazing)|who knows|" +
    "what's (?:more|interesting|important|great|nice|cool|funny|crazy|clear|key|weird|tricky|hard|good|bad|amazing|worse|" +
    "better|left|fascinating|surprising|nice about|great about|cool about|good about)",
);
const EN_WH_CONTRACTION = rule(
  "what's|whats|what're|what've|what'd|what'll|how's|hows|how'd|how're|how'll|where's|wheres|where'd|where're|who's|" +
    "whos|who'd|who're|who've|who'll|why's|why'd|why're|when's|when'd|which's|how about|what about|what if|how come|" +
    "what kind|what sort|what type|which ones?|what else|how else|how many|how much|how long|how often|how far|how big|how old",
);
const EN_INDIRECT = rule(
  [
    "(?:i'm|i am|i was|we're|we are|we were) (?:curious|wondering|interested in hearing|interested to hear|keen to hear|keen to understand|keen to know)",
    "i (?:wonder|was wondering|would like to know|'d like to know|want to know|wanted to know|want to understand|wanted to understand|want to hear|wanted to hear|need to know|need to understand|would love to know|would love to hear)",
    "(?:i'd|i would|we'd|we would) (?:like|love) to (?:hear|know|understand|learn|see|get)",
    "what (?:i'd|i would|we'd|we would|i want|we want|i'm trying|we're trying)(?: like)? to (?:know|understand|hear|learn|figure out)",
    "any (?:questions|thoughts|ideas|comments|concerns|feedback|objections|examples?|idea|experience|suggestions|updates)",
    "anything (?:else|to add|you'd like|you want|we should|i should)",
    "(?:the|my) (?:question|follow up question|next question|last question) (?:is|would be|for you is)",
  ].join("|"),
);
const EN_REQUEST = rule(
  [
    "(?:please )?(?:tell|walk|talk|take|run|bring|fill) (?:me|us) (?:in|about|through|how|what|why|when|where|who|which|more|a bit|a little|your|the|something|anything)",
    "(?:please )?tell (?:me|us)",
    "(?:please )?(?:describe|explain|elaborate|clarify|define|summarize|summarise|compare|outline|illustrate|justify|contrast|recount|walk through|talk through)",
    "(?:please )?give (?:me|us) (?:an|a|some|your|one|two|three|more|the|any|examples?)",
    "(?:go ahead and|feel free to|i'd love for you to|i want you to|i'd like you to|why don't you|how about you|maybe you could|maybe you can) (?:tell|explain|describe|share|walk|introduce|talk|give|elaborate|start|run)",
    "(?:say|talk) (?:more|a bit|a little|a bit more|a little more) about",
    "(?:expand|elaborate|reflect|comment) on",
    "(?:think of|think about|pick|recall|remember) a (?:time|situation|moment|project|case|challenge|conflict)",
    "help (?:me|us) understand",
    "introduce yourself",
    "(?:start|begin) (?:by|with) (?:telling|introducing|describing|walking|explaining|giving|sharing)",
    "(?:show|teach) (?:me|us) (?:how|what|the|your|an|a)",
  ].join("|"),
);
const EN_LIST_REQUEST = rule(
  "(?:please )?(?:name|list|share|introduce|sketch|detail|demonstrate|estimate|rank|prioritize|prioritise)(?: (?:me|us))? " +
    "(?:a|an|the|your|some|one|two|three|four|five|any|an example|examples|what|how|why|yourself|more)",
);
const EN_LETS = /^(?:let's|let us|lets) (?:talk|hear|discuss|dive into|go over|start with|move on to|get into) /u;

function englishRules(s: string): Verdict {
  if (EN_AUX_SUBJECT.test(s) && !EN_DO_IT.test(s)) return { confidence: 0.85, reason: "interrogative" };
  if (EN_EXCLAMATION.test(s)) return "none";
  if (EN_WH_CONTRACTION.test(s)) return { confidence: 0.8, reason: "interrogative" };
  const list = s.split(" ");
  if (EN_QUESTION_WORDS.has(list[0])) {
    if (list.length === 1) return "none";
    const next = list.slice(1, 7);
    const aux = next.findIndex((word) => AUX_SET.has(word));
    const pronoun = next.findIndex((word) => EN_PRONOUNS.has(word));
    if (aux >= 0 && (pronoun < 0 || aux < pronoun)) return { confidence: 0.8, reason: "interrogative" };
    if (["who", "what", "which", "whose"].includes(list[0]) && !EN_PRONOUNS.has(list[1]) && !EN_DETERMINERS.has(list[1])) {
      return { confidence: 0.7, reason: "interrogative" };
    }
    return "none";
  }
  if (EN_INDIRECT.test(s)) return { confidence: 0.75, reason: "interrogative" };
  if (list.length >= 2 && EN_REQUEST.test(s)) return { confidence: 0.8, reason: "imperative-request" };
  if (EN_LIST_REQUEST.test(s)) return { confidence: 0.65, reason: "imperative-request" };
  if (EN_LETS.test(s)) return { confidence: 0.6, reason: "imperative-request" };
  return undefined;
}

const DE_SET_PHRASES = rule(
  "wie gesagt|wie erwähnt|wie besprochen|wie vereinbart|wie immer|wie auch immer|wie dem auch sei|was auch immer|wie schön|" +
    "wie toll|wie cool|wie interessant|wie spannend|wie gewohnt|wie geplant|wann immer|wo immer|was immer|wer immer|wie gehabt|" +
    "was für ein (?:zufall|glück|tag|spaß|mist)|wie verrückt|wie lustig",
);
const DE_REQUEST = rule(
  "(?:bitte )?(?:erzählen|erklären|beschreiben|schildern|nennen|zeigen|skizzieren|stellen|führen|sagen|geben|definieren|" +
    "vergleichen|fassen|präsentieren|begründen|berichten|erläutern|gehen|teilen|überlegen|umreißen|zählen) sie|" +
    "(?:erzähl|erzähle|erklär|erkläre|beschreib|beschreibe|nenn|nenne|zeig|zeige|sag|sage|gib|stell|schilder|schildere|" +
    "erläutere|begründe|berichte|geh|teil|fass|überleg|überlege) (?:mir|uns|mal|doch|bitte|kurz|etwas|was|einmal|ein|eine|" +
    "einen|dein|deine|deinen|zusammen|vor|durch|dich)",
);
const DE_QUESTION_WORDS = new Set(
  (
    "was wer wen wem wessen wie wo wann warum wieso weshalb weswegen woher wohin welche welcher welches welchen welchem " +
    "wofür womit worüber wozu wodurch woran worauf worin wovon wobei wonach woraus inwiefern inwieweit wieviel wieviele"
  ).split(" "),
);
const DE_SUBJECT_PRONOUNS = new Set("ich du er sie es wir ihr man".split(" "));
const DE_STATEMENT = rule(
  "würde ich|hätte ich|wäre ich|ist ja|ist doch|war ja|war doch|ist halt|war halt|" +
    "kann ich(?: (?:gut|sehr gut|total|absolut))? (?:verstehen|nachvollziehen|mir vorstellen)",
);
const DE_VERBS =
  "kannst|können|könnten|könntest|könnte|hast|haben|hatten|hattest|hatte|hätten|hättest|hätte|bist|sind|seid|waren|warst|" +
  "war|wären|wärst|wäre|ist|wird|wirst|werden|würden|würdest|willst|wollen|wollten|wolltest|möchten|möchtest|magst|mögen|" +
  "darf|dürfen|darfst|dürfte|dürften|soll|sollen|sollten|solltest|sollst|musst|müssen|müsste|müssten|gibt|gab|weißt|wisst|" +
  "wissen|kennst|kennen|kennt|machst|macht|arbeitest|arbeiten|nutzt|nutzen|verwendest|verwenden|denkst|denken|glaubst|" +
  "glauben|meinst|meinen|findest|finden|siehst|sehen|seht|hältst|halten|geht|gehen|planst|planen|brauchst|brauchen|habt|" +
  "wollt|könnt|kommst|kommen|bringst|bringen|hörst|hören|passt|stimmt|klappt|funktioniert|läuft|gefällt|interessiert|" +
  "sprichst|sprechen|programmierst|programmieren|lebst|leben|wohnst|wohnen|fühlst|fühlen|erinnerst|erinnern|verstehst|" +
  "verstehen|würde";
const DE_SUBJECTS =
  "du|sie|ihr|man|es|das|dies|dieses|diese|der|die|den|dem|dein|deine|deinen|deinem|ihre|ihren|ihrem|euer|eure|jemand|" +
  "irgendwer|irgendjemand|dir|ihnen|euch|denn";
const DE_VERB_FIRST = rule(
  `${alt(DE_VERBS)} ${alt(DE_SUBJECTS)}|` +
    "(?:sollen|sollten|können|könnten|wollen|müssen|müssten|dürfen|haben|hätten|sind|waren|werden|würden) wir|" +
    "(?:darf|soll|kann|könnte|dürfte|sollte) ich",
);
const DE_INDIRECT = rule(
  [
    "mich würde interessieren|mich interessiert|mich interessieren|uns würde interessieren|uns interessiert",
    "(?:ich|wir) (?:würde|würden|möchte|möchten|will|wollen)(?: (?:gerne|gern|noch))? (?:wissen|hören|verstehen|erfahren)",
    "(?:ich|wir) (?:wüsste|wüssten) (?:gerne|gern)",
    "ich (?:frage mich|bin neugierig|bin gespannt)",
    "(?:irgendwelche|noch|weitere) (?:fragen|ideen|gedanken|anmerkungen|einwände|punkte|themen)",
    "(?:die|meine) (?:frage|nächste frage|letzte frage) (?:ist|wäre|an sie|an dich)",
  ].join("|"),
);
const DE_LETS = rule("(?:lassen sie uns|lass uns|lasst uns) (?:über|mal über|kurz über|noch über)");

function germanRules(s: string, verbFirst: boolean): Score | undefined {
  if (DE_SET_PHRASES.test(s)) return undefined;
  if (DE_REQUEST.test(s)) return { confidence: 0.8, reason: "imperative-request" };
  const list = s.split(" ");
  if (DE_QUESTION_WORDS.has(list[0])) {
    if (list.length === 1 || DE_SUBJECT_PRONOUNS.has(list[1])) return undefined;
    return { confidence: 0.8, reason: "interrogative" };
  }
  if (DE_STATEMENT.test(s)) return undefined;
  if (verbFirst && DE_VERB_FIRST.test(s)) return { confidence: 0.8, reason: "interrogative" };
  if (DE_INDIRECT.test(s)) return { confidence: 0.75, reason: "interrogative" };
  if (DE_LETS.test(s)) return { confidence: 0.6, reason: "imperative-request" };
  return undefined;
}

function ruleScore(s: string, verbFirst: boolean): Score | undefined {
  const english = englishRules(s);
  if (english !== undefined && english !== "none") return english;
  return germanRules(s, verbFirst);
}

const TAG_DE = /(?:^| )(?:oder|oder nicht|nicht wahr|ne|nich|gell|gelle|stimmt's|stimmts|oder etwa nicht|nicht so)$/u;
const TAG_COMMA = /,\s*(?:richtig|nicht|ja|korrekt|stimmt)[.!]?$/i;
const TAG_EN = new RegExp(
  "(?:^| )(right|isn't it|aren't you|aren't they|aren't we|don't you|don't they|don't we|doesn't it|doesn't he|" +
    "doesn't she|didn't you|didn't it|didn't they|wasn't it|weren't you|won't you|won't it|can't you|can't we|" +
    "haven't you|hasn't it|isn't that right|is that right|is that correct|am i right|correct)$",
  "u",
);
const NOT_A_TAG_BEFORE = new Set(
  (
    "that's exactly all it's quite absolutely you're totally is that was be not very pretty definitely completely " +
    "perfectly politically just so were are it this turn the on of go say no oh and or"
  ).split(" "),
);

function tagQuestion(t: string, s: string): number | undefined {
  const list = s.split(" ");
  if (list.length < 4 || s.endsWith("oder so")) return undefined;
  if (TAG_DE.test(s) || TAG_COMMA.test(t)) return 0.7;
  const match = TAG_EN.exec(s);
  if (!match) return undefined;
  if ((match[1] === "right" || match[1] === "correct") && NOT_A_TAG_BEFORE.has(list[list.length - 2])) return undefined;
  return 0.7;
}

const SUBORDINATING = rule(
  "wenn|wie|als|da|weil|obwohl|nachdem|bevor|sobald|falls|während|seit|seitdem|damit|indem|sofern|soweit|dass|ob|nun da|so wie",
);
const CLAUSE_SPLIT = /[,;:]\s+|\s[-–—]\s/;
const TRAILING_CLOSERS = new RegExp(`[${CLOSERS}]+$`);

function sentenceScore(sentence: string): Score | undefined {
  const t = sentence.trim().replace(TRAILING_CLOSERS, "");
  const asks = /\?\s*$/.test(t);
  const s = stripLeading(t);
  if (!s) return undefined;
  const base = ruleScore(s, true);
  let best = base;
  const clauses = t.split(CLAUSE_SPLIT);
  for (let i = 1; i < clauses.length; i++) {
    const c = stripLeading(clauses[i]);
    if (!c) continue;
    const verbFirst = !SUBORDINATING.test(stripLeading(clauses[i - 1]));
    const result = ruleScore(c, verbFirst);
    if (result && (!best || result.confidence - 0.05 > best.confidence)) {
      best = { confidence: result.confidence - 0.05, reason: result.reason };
    }
  }
  if (!base) {
    const tag = tagQuestion(t, s);
    if (tag !== undefined) best = { confidence: Math.max(tag, best?.confidence ?? 0), reason: "tag-question" };
  }
  if (asks && !(!s.includes(" ") && isBackchannel(s))) {
    return { confidence: best ? 0.95 : 0.9, reason: "question-mark" };
  }
  return best;
}

const SENTENCE_WEIGHTS = [0.85, 0.95, 1];

function textScore(text: string): Score | undefined {
  const last = sentences(text).slice(-3);
  const weights = SENTENCE_WEIGHTS.slice(SENTENCE_WEIGHTS.length - last.length);
  let best: Score | undefined;
  last.forEach((sentence, i) => {
    const score = sentenceScore(sentence);
    if (!score) return;
    const confidence = score.confidence * weights[i];
    if (!best || confidence > best.confidence) best = { confidence, reason: score.reason };
  });
  return best;
}

const ENDS_FINISHED = new RegExp(`[.?!…][${CLOSERS}]*$`);
const CONTINUES = new RegExp(`^(?:[a-zäöü]|(?:and|or|but|so|because|und|oder|aber|weil|also)${B})`, "iu");

/** Whether a line asks something, with a confidence and the rule that decided it. */
export function detectQuestion(text: string, earlier: readonly string[] = []): QuestionResult {
  const trimmed = text.trim();
  if (!trimmed || !LETTER_OR_DIGIT.test(trimmed)) return { isQuestion: false, confidence: 0, reason: "too-short" };
  if (isBackchannel(trimmed)) return { isQuestion: false, confidence: 0.02, reason: "backchannel" };
  let best = textScore(trimmed);
  const previous = earlier.length > 0 ? earlier[earlier.length - 1].trim() : "";
  const startsLower = /^[a-zäöü]/.test(trimmed);
  if (previous && !ENDS_FINISHED.test(previous) && (startsLower || CONTINUES.test(trimmed))) {
    const joined = textScore(`${previous} ${trimmed}`);
    if (joined && (!best || joined.confidence * 0.95 > best.confidence)) {
      best = { confidence: joined.confidence * 0.95, reason: joined.reason };
    }
  }
  if (best && best.confidence >= 0.6) {
    return { isQuestion: true, confidence: Math.min(0.99, round2(best.confidence)), reason: best.reason };
  }
  return words(trimmed).length < 3
    ? { isQuestion: false, confidence: 0.05, reason: "too-short" }
    : { isQuestion: false, confidence: 0.1, reason: "none" };
}

// ---------------------------------------------------------------------------------------------
// Repetition and echo

/** True when the text repeats one of the earlier texts, allowing for small transcription changes. */
export function isDuplicate(text: string, earlierTexts: readonly string[]): boolean {
  const a = contentWords(text);
  if (a.length === 0) return false;
  const aText = a.join(" ");
  for (const earlier of earlierTexts) {
    const b = contentWords(earlier);
    if (b.length === 0) continue;
    const bText = b.join(" ");
    if (aText === bText) return true;
    if (a.length < 3 || b.length < 3) continue;
    const m = matchedCount(a, b);
    if ((2 * m) / (a.length + b.length) >= 0.8) return true;
    if (a.length >= 4 && m / a.length >= 0.9) return true;
    if (aText.length >= 12 && bText.length >= 12 && bigramSimilarity(aText, bText) >= 0.88) return true;
  }
  return false;
}

const ECHO_WINDOW_MS = 2000;

/** True when a microphone line only repeats what the system audio played around the same time. */
export function isEcho(mic: TimedText, system: readonly TimedText[]): boolean {
  const a = contentWords(mic.text);
  if (a.length === 0) return false;
  const overlapping = system
    .filter((segment) => segment.startedAt <= mic.endedAt + ECHO_WINDOW_MS && segment.endedAt >= mic.startedAt - ECHO_WINDOW_MS)
    .sort((x, y) => x.startedAt - y.startedAt);
  const b = contentWords(overlapping.map((segment) => segment.text).join(" "));
  if (b.length === 0) return false;
  const r = matchedCount(a, b) / a.length;
  if (a.length <= 2) return r === 1;
  return r >= 0.6 || bigramSimilarity(a.join(" "), b.join(" ")) >= 0.7;
}

// ---------------------------------------------------------------------------------------------
// Language and context

const SCRIPTS: readonly (readonly [RegExp, string])[] = [
  [/[\u3040-\u30ff]/, "ja"],
  [/[\uac00-\ud7af]/, "ko"],
  [/[\u4e00-\u9fff]/, "zh"],
  [/[\u0400-\u04ff]/, "ru"],
  [/[\u0600-\u06ff]/, "ar"],
  [/[\u0900-\u097f]/, "hi"],
  [/[\u0590-\u05ff]/, "he"],
  [/[\u0e00-\u0e7f]/, "th"],
  [/[\u0370-\u03ff]/, "el"],
];
const STOP_SETS: readonly (readonly [string, ReadonlySet<string>])[] = Object.entries(STOP_WORDS).map(
  ([language, list]) => [language, new Set(list)] as const,
);

/** The language of a text by its script or its stop words; undefined when unsure. */
export function detectLanguage(text: string): string | undefined {
  for (const [pattern, language] of SCRIPTS) if (pattern.test(text)) return language;
  const list = words(text);
  if (list.length < 3) return undefined;
  const hits = STOP_SETS.map(([language, set]) => [language, list.filter((word) => set.has(word)).length] as const);
  const ranked = [...hits].sort((x, y) => y[1] - x[1]);
  const [bestLanguage, best] = ranked[0];
  const second = ranked[1][1];
  if (best < 2 || (best < 1.5 * second && best - second < 2)) return undefined;
  const german = hits.find(([language]) => language === "de")?.[1] ?? 0;
  if (/[äöüß]/i.test(text) && bestLanguage !== "de" && german >= best - 1) return "de";
  return bestLanguage;
}

const escapeRe = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const phraseRe = (phrase: string) => new RegExp(`(?<![\\p{L}\\p{N}])${escapeRe(phrase)}${B}`, "gu");
const countIn = (text: string, pattern: RegExp) => text.match(pattern)?.length ?? 0;

const KEYWORDS = (Object.entries(CONTEXT_KEYWORDS) as [keyof typeof CONTEXT_KEYWORDS, readonly (readonly [string, number])[]][]).map(
  ([context, phrases]) => [context, phrases.map(([phrase, weight]) => [phraseRe(normalizeText(phrase)), weight] as const)] as const,
);
const TRANSLATE_WORDS = ["translate", "translation", "how do you say", "übersetzen", "übersetzung", "wie sagt man", "was heißt"].map(phraseRe);
const TRANSLATE_COUNTED = ["translate", "übersetzen", "how do you say", "wie sagt man"].map(phraseRe);
const CONTEXT_WINDOW = 80;

/** What kind of conversation the transcript is, with a confidence. */
export function classifyContext(segments: readonly { text: string }[]): ContextResult {
  const recent = segments.slice(-CONTEXT_WINDOW);
  if (recent.length === 0) return { context: "general", confidence: 0.5 };
  const text = recent.map((segment) => normalizeText(segment.text)).join(" \n ");

  const byLanguage = new Map<string, number>();
  let known = 0;
  for (const segment of recent) {
    const language = detectLanguage(segment.text);
    if (!language) continue;
    known++;
    byLanguage.set(language, (byLanguage.get(language) ?? 0) + 1);
  }
  if (known >= 4) {
    const counts = [...byLanguage.values()].sort((x, y) => y - x);
    if (counts.length >= 2 && counts[1] >= 2 && counts[1] >= 0.2 * known) {
      return { context: "translate", confidence: round2(Math.min(0.97, 0.6 + 0.9 * (counts[1] / known))) };
    }
  }

  if (TRANSLATE_WORDS.some((pattern) => countIn(text, pattern) > 0)) {
    const count = TRANSLATE_COUNTED.reduce((sum, pattern) => sum + countIn(text, pattern), 0);
    if (count >= 2) return { context: "translate", confidence: 0.7 };
  }

  const scores = KEYWORDS.map(
    ([context, phrases]) => [context, phrases.reduce((sum, [pattern, weight]) => sum + countIn(text, pattern) * weight, 0)] as const,
  ).sort((x, y) => y[1] - x[1]);
  const [topContext, top] = scores[0];
  const second = scores[1][1];
  if (top < 4) return { context: "general", confidence: round2(0.55 - Math.min(0.2, top * 0.05)) };
  const sum = scores.reduce((total, [, score]) => total + score, 0);
  const margin = (top - second) / top;
  const strength = Math.min(1, top / 12);
  const p = 0.5 + 0.45 * margin * strength + 0.04 * (top / Math.max(1, sum));
  if (margin < 0.2) return { context: "general", confidence: 0.5 };
  return { context: topContext, confidence: round2(Math.min(0.98, p)) };
}
