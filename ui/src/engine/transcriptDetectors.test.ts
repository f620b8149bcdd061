import { describe, expect, it } from "vitest";
import {
  classifyContext,
  detectLanguage,
  detectQuestion,
  isBackchannel,
  isDuplicate,
  isEcho,
  sentences,
  words,
  type QuestionResult,
} from "./transcriptDetectors";

const result = (isQuestion: boolean, confidence: number, reason: QuestionResult["reason"]): QuestionResult => ({
  isQuestion,
  confidence,
  reason,
});

describe("text forms", () => {
  it("splits words at hyphens and punctuation and sentences after end marks", () => {
    expect(words("„Follow-up“ -- it’s 'ok'… re-do!")).toEqual(["follow", "up", "it's", "ok", "re", "do"]);
    expect(sentences('He said "yes." Then?! ... ok… (done.) -')).toEqual(['He said "yes."', "Then?!", "ok…", "(done.)"]);
  });
});

describe("detectQuestion", () => {
  it.each<[string, string, QuestionResult]>([
    ["acknowledgement", "Okay, thanks!", result(false, 0.02, "backchannel")],
    ["German acknowledgement", "ja genau", result(false, 0.02, "backchannel")],
    ["empty", " ?! ", result(false, 0, "too-short")],
    ["auxiliary and subject with mark", "Can you walk me through your last project?", result(true, 0.95, "question-mark")],
    ["auxiliary and subject without mark", "Can you walk me through your last project", result(true, 0.85, "interrogative")],
    ["an order is no question", "Do it now", result(false, 0.1, "none")],
    ["exclamation", "What a great idea", result(false, 0.1, "none")],
    ["exclamation with mark", "What a great idea?", result(true, 0.9, "question-mark")],
    ["leading fillers stripped", "Um, okay, so what's your take on this", result(true, 0.8, "interrogative")],
    ["question word then auxiliary", "Why would the cache miss here", result(true, 0.8, "interrogative")],
    ["who with a noun", "Which framework fits best", result(true, 0.7, "interrogative")],
    ["question word then pronoun", "What I mean is the budget", result(false, 0.1, "none")],
    ["indirect", "I'm curious about your approach", result(true, 0.75, "interrogative")],
    ["request", "Tell me about the migration", result(true, 0.8, "imperative-request")],
    ["list request", "Name three risks", result(true, 0.65, "imperative-request")],
    ["let's", "Let's talk about pricing", result(true, 0.6, "imperative-request")],
    ["German request", "Erzählen Sie mal von Ihrem letzten Projekt", result(true, 0.8, "imperative-request")],
    ["German question word", "Wie lange arbeiten Sie schon dort", result(true, 0.8, "interrogative")],
    ["German question word then pronoun", "Wie ich schon sagte, passt das", result(false, 0.1, "none")],
    ["German verb first", "Hast du das Ticket gesehen", result(true, 0.8, "interrogative")],
    ["German set phrase", "Wie gesagt, das Budget steht", result(false, 0.1, "none")],
    ["subordinate clause blocks verb first", "Wenn Sie wollen, können Sie", result(false, 0.1, "none")],
    ["verb first in a later clause", "Das Ticket ist fertig, hast du es getestet", result(true, 0.75, "interrogative")],
    ["that's right only acknowledges", "That's right", result(false, 0.02, "backchannel")],
    ["English tag", "You moved to Berlin last year, right", result(true, 0.7, "tag-question")],
    ["German tag", "Das läuft bei euch schon länger, oder", result(true, 0.7, "tag-question")],
    ["comma tag", "Das Deployment war am Montag, richtig.", result(true, 0.7, "tag-question")],
    ["no tag after a qualifier", "The numbers are quite right", result(false, 0.1, "none")],
    ["earlier sentences count less", "Can you share it? Thanks for the update. We will see", result(true, 0.81, "question-mark")],
  ])("%s", (_label, text, expected) => {
    expect(detectQuestion(text)).toEqual(expected);
  });

  it("scores a continuation together with the unfinished earlier line", () => {
    expect(detectQuestion("about your team", ["Can you tell me"])).toEqual(result(true, 0.81, "interrogative"));
    expect(detectQuestion("about your team", ["Can you tell me."])).toEqual(result(false, 0.1, "none"));
    expect(detectQuestion("and what about the budget?", ["We covered the roadmap"])).toEqual(result(true, 0.95, "question-mark"));
  });
});

describe("isBackchannel", () => {
  it.each<[string, boolean]>([
    ["", true],
    ["Yeah, yeah, sure.", true],
    ["Yeah, yeah, sure thing.", false], // covered from the left by the longest phrase only
    ["Alles klar, danke schön", true],
    ["Okay, and the deadline", false],
    ["yes yes yes yes yes yes yes yes yes", false],
  ])("%s", (text, expected) => {
    expect(isBackchannel(text)).toBe(expected);
  });
});

describe("isDuplicate", () => {
  it.each<[string, string[], boolean]>([
    ["Um, we should ship on Friday.", ["we should ship on friday"], true],
    ["We should ship the release on Friday", ["we should ship the relase on friday evening"], true],
    ["Große Änderung", ["grosse aenderung"], true],
    ["ship it", ["ship it now please"], false],
    ["We should ship on Friday", ["", "the budget is approved"], false],
    ["", ["anything"], false],
  ])("%s", (text, earlier, expected) => {
    expect(isDuplicate(text, earlier)).toBe(expected);
  });
});

describe("isEcho", () => {
  const system = [
    { text: "the quarterly numbers look strong", startedAt: 1000, endedAt: 3000 },
    { text: "thanks everyone", startedAt: 20_000, endedAt: 21_000 },
  ];
  it.each<[string, string, number, number, boolean]>([
    ["repeats the loudspeaker", "quarterly numbers look strong", 2500, 4000, true],
    ["same words outside the window", "quarterly numbers look strong", 9000, 10_000, false],
    ["two words, both heard", "thanks everyone", 21_500, 22_000, true],
    ["two words, one heard", "thanks Anna", 21_500, 22_000, false],
    ["own words", "I disagree with the forecast", 2000, 4000, false],
  ])("%s", (_label, text, startedAt, endedAt, expected) => {
    expect(isEcho({ text, startedAt, endedAt }, system)).toBe(expected);
  });
});

describe("languages and context", () => {
  it.each<[string, string | undefined]>([
    ["Что вы думаете об этом", "ru"],
    ["これは何ですか", "ja"],
    ["what do you think about the plan", "en"],
    ["das ist eine sehr gute Idee", "de"],
    ["können wir das für Montag planen", "de"],
    ["ok", undefined],
    ["il est un", undefined],
  ])("%s", (text, language) => {
    expect(detectLanguage(text)).toBe(language);
  });

  const at = (text: string) => ({ text, startedAt: 0, endedAt: 0 });

  it.each<[string, string[], { context: string; confidence: number }]>([
    ["nothing", [], { context: "general", confidence: 0.5 }],
    [
      "two languages spoken",
      [...Array(8).fill("what do you think about the plan"), ...Array(4).fill("das ist eine sehr gute Idee")],
      { context: "translate", confidence: 0.9 },
    ],
    ["asked for translations", ["How do you say deadline in German?", "Can you translate that"], { context: "translate", confidence: 0.7 }],
    ["one weak keyword", ["we will do the interview later"], { context: "general", confidence: 0.45 }],
    ["interview", ["Tell me about yourself", "Walk me through your CV", "What are your salary expectations"], { context: "interview", confidence: 0.98 }],
    ["coding", ["What is the time complexity", "Use a hash map or an array"], { context: "coding", confidence: 0.95 }],
    ["close scores", ["the agenda and action items", "the algorithm uses recursion and a database"], { context: "general", confidence: 0.5 }],
  ])("%s", (_label, texts, expected) => {
    expect(classifyContext(texts.map(at))).toEqual(expected);
  });
});
