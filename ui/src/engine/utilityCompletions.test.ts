import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { mockIPC } from "../host/bridge";
import { resetSettings, updateSettings } from "../settings/settingsStore";
import { cleanTitle, generateTitle, localTitle } from "./conversationTitle";
import { EngineError } from "./errors";
import { chooseFollowUps, generateFollowUps, parseFollowUps } from "./followUps";
import { MERGE_PROMPT, NOT_ENOUGH_SAID, PART_NOTES_PROMPT, parseRecap, RECAP_PROMPT, summarizeMeeting } from "./meetingRecap";
import { generatePrompt, parseDraft } from "./promptDraft";
import { rollingSummaryUserMessage } from "./rollingSummary";
import type { TranscriptLine } from "./transcriptText";
import { transformTranscript } from "./transcriptTransforms";

// The utility model is a local HTTP provider whose replies the test writes.
const LOCAL_CURL =
  'curl http://127.0.0.1:9/v1/chat/completions -d \'{"model": "{{MODEL}}", "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": "{{TEXT}}"}]}\'';

const local = {
  id: "local",
  name: "Local",
  curl: LOCAL_CURL,
  responseContentPath: "choices[0].message.content",
  streaming: false,
  streamContentPath: "",
  supportsImages: false,
  models: ["tiny"],
  variables: {},
  createdAt: 1,
};

interface Asked {
  system: string;
  user: string;
}

type Reply = string | Error;

/** Installs the model: `answer` gets each request's system prompt and user text. */
function model(answer: (asked: Asked) => Reply | Promise<Reply>) {
  const asked: Asked[] = [];
  setFetchOverride(async (_input, init) => {
    const body = JSON.parse(String(init?.body));
    const request = { system: body.messages[0].content, user: body.messages[body.messages.length - 1].content };
    asked.push(request);
    const reply = await answer(request);
    if (reply instanceof Error) return new Response(JSON.stringify({ error: { message: reply.message } }), { status: 500 });
    return Response.json({ choices: [{ message: { content: reply } }] });
  });
  return asked;
}

beforeEach(() => {
  mockIPC(() => null);
  updateSettings({ providers: [local], utilityModel: { kind: "provider", providerId: "local", model: "tiny" }, smartFollowUps: true });
});

afterEach(() => {
  setFetchOverride(null);
  resetSettings();
});

/** Alternating turns of about `each` characters, ten seconds apart. */
function transcript(turns: number, each = 290): TranscriptLine[] {
  return Array.from({ length: turns }, (_, i) => ({
    speaker: i % 2 === 0 ? ("them" as const) : ("you" as const),
    text: `Turn ${i} ${"word ".repeat(Math.ceil(each / 5))}`.slice(0, each),
    startedAt: i * 10_000,
    endedAt: i * 10_000 + 5_000,
  }));
}

async function collect(stream: AsyncIterable<string>): Promise<string> {
  let out = "";
  for await (const piece of stream) out += piece;
  return out;
}

describe("follow-up suggestions", () => {
  it.each<[string, string, string[]]>([
    ["a fenced array with a trailing comma", '```json\n["Show it in Go", "What are the risks?",]\n```', ["Show it in Go", "What are the risks?"]],
    ["a numbered list", "Here are some suggestions:\n1. Show it in Go\n2) What are the risks?", ["Show it in Go", "What are the risks?"]],
    ["objects under a key", '{"suggestions": [{"label": "Show it in Go"}, {"text": "- Compare"}]}', ["Show it in Go", "Compare"]],
    ["brackets on their own lines", "[\n  Show it in Go\n]", ["Show it in Go"]],
  ])("reads %s", (_name, reply, expected) => {
    expect(parseFollowUps(reply)).toEqual(expected);
  });

  it("drops what was asked, generic filler and near copies, and shortens long ones only when room is left", () => {
    const long = "Could you walk me through how the migration plan handles rollbacks during peak traffic";
    expect(long.length).toBeGreaterThan(60);
    const chosen = chooseFollowUps(
      ["Thanks", "What about costs?", "what about the costs", "Show the tests", "Show the tests please", long],
      ["What about costs?"],
    );
    expect(chosen).toHaveLength(2);
    expect(chosen[0]).toBe("Show the tests");
    expect(chosen[1]).toBe("Could you walk me through how the migration plan handles…");
    expect(chosen[1].length).toBeLessThanOrEqual(60);
    expect(chooseFollowUps(["One idea", "Two ideas here", "Three more", "Four things", long], [])).toEqual([
      "One idea",
      "Two ideas here",
      "Three more",
      "Four things",
    ]);
  });

  it("asks with the transcript tail, the conversation and the user's preferences", async () => {
    updateSettings({ followUpInstructions: "Keep them short." });
    const asked = model(() => '["Suggest a reply"]');
    const chips = await generateFollowUps({
      mode: "listen",
      history: [{ role: "user", content: "What did they ask?" }, { role: "assistant", content: "About pricing." }],
      lastAnswer: "They asked about pricing.",
      transcript: transcript(2),
      instructions: "In German.",
    });
    expect(chips).toEqual(["Suggest a reply"]);
    expect(asked[0].system).toMatch(/^You suggest next actions for a live-conversation assistant\./);
    expect(asked[0].system.endsWith("Additional preferences from the user (follow them):\nKeep them short.\nIn German.")).toBe(true);
    expect(asked[0].user).toMatch(/^<transcript_tail>\n\[00:00\] Them: Turn 0/);
    expect(asked[0].user).toContain("<conversation>\nUser: What did they ask?\n\nAssistant: About pricing.\n</conversation>");
    expect(asked[0].user.endsWith("<latest_answer>\nThey asked about pricing.\n</latest_answer>\n\nWrite the follow-up suggestions now — JSON array only.")).toBe(true);
  });

  it("gives nothing when switched off, for a blank answer, or when the model fails", async () => {
    const asked = model(() => new Error("boom"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const base = { mode: "ask" as const, history: [], lastAnswer: "An answer" };
    await expect(generateFollowUps({ ...base, lastAnswer: "  " })).resolves.toEqual([]);
    expect(asked).toHaveLength(0);
    await expect(generateFollowUps(base)).resolves.toEqual([]);
    expect(warn).toHaveBeenCalledWith("[engine] follow-ups unavailable:", expect.any(String));
    updateSettings({ smartFollowUps: false });
    await expect(generateFollowUps(base)).resolves.toEqual([]);
    expect(asked).toHaveLength(1);
  });
});

describe("conversation titles", () => {
  it.each([
    ["**Title:** Budget review for Q3.", "Budget review for Q3"],
    ["Title\n\n# “Deploying the API safely”", "Deploying the API safely"],
    ["<think>hmm</think>Titel – Reise nach Berlin planen!", "Reise nach Berlin planen"],
    ["one two three four five six seven eight", "one two three four five six"],
  ])("cleans %j to %j", (reply, title) => {
    expect(cleanTitle(reply)).toBe(title);
  });

  it.each([
    ['<attached_file name="a.txt">\nsecret stuff\n</attached_file>\n\nsummarise https://x.example/y this **file** please.', "Summarise this file please"],
    ["```js\ncode()\n```", ""],
  ])("makes a local title of %j", (text, title) => {
    expect(localTitle(text)).toBe(title);
  });

  it("asks the model, and falls back to the local title or New chat", async () => {
    const asked = model(() => "Title: Trip planning.");
    await expect(generateTitle({ firstMessage: "plan my trip to Rome", answer: "Sure! ".repeat(200) })).resolves.toBe("Trip planning");
    expect(asked[0].user).toMatch(/^First message:\nplan my trip to Rome\n\nAnswer \(beginning\):\nSure!/);
    expect(asked[0].user.length).toBeLessThan(700);
    model(() => new Error("down"));
    await expect(generateTitle({ firstMessage: "plan my trip to Rome", answer: "" })).resolves.toBe("Plan my trip to Rome");
    await expect(generateTitle({ firstMessage: " ", answer: "" })).resolves.toBe("New chat");
  });
});

describe("meeting recaps", () => {
  it("reads alternative keys and action items written as text", () => {
    const recap = parseRecap(
      '```json\n{"summary": ["Met.", "Agreed."], "highlights": ["Price 10 €"], "decision": "Go ahead", "tasks": ["Anna: send the deck (due Friday)", {"task": "Book room", "owner": "n/a", "deadline": "Monday"}], "questions": []}\n```',
    );
    expect(recap).toEqual({
      overview: "Met. Agreed.",
      keyPoints: ["Price 10 €"],
      decisions: ["Go ahead"],
      actionItems: [{ text: "send the deck", owner: "Anna", due: "Friday" }, { text: "Book room", due: "Monday" }],
      openQuestions: [],
    });
  });

  it("reads Markdown sections and drops none-entries, else takes the text as overview", () => {
    const markdown = "## Summary\nWe met about the launch.\n\n**Decisions:**\n- None.\n\nAction items:\n- You: draft the plan (by next week)\n\n### Offene Fragen\n- Budget?";
    expect(parseRecap(markdown)).toEqual({
      overview: "We met about the launch.",
      keyPoints: [],
      decisions: [],
      actionItems: [{ text: "draft the plan", owner: "You", due: "next week" }],
      openQuestions: ["Budget?"],
    });
    expect(parseRecap("It was a short call.")?.overview).toBe("It was a short call.");
    expect(parseRecap("  ")).toBeUndefined();
  });

  it("says that not enough was said without asking the model", async () => {
    const asked = model(() => "{}");
    const summary = await summarizeMeeting({ segments: [{ speaker: "you", text: "Hello there, all good?", startedAt: 0, endedAt: 1 }] });
    expect(summary).toMatchObject({ overview: NOT_ENOUGH_SAID, keyPoints: [], providerId: "local", model: "tiny" });
    expect(asked).toHaveLength(0);
  });

  it("recaps a short meeting in one completion with the notes first", async () => {
    const asked = model(() => '{"overview": "Done.", "keyPoints": ["a"], "decisions": [], "actionItems": [], "openQuestions": []}');
    const summary = await summarizeMeeting({ segments: transcript(4), notes: "  remember the price  " });
    expect(summary).toMatchObject({ overview: "Done.", keyPoints: ["a"] });
    expect(asked).toHaveLength(1);
    expect(asked[0].system).toBe(RECAP_PROMPT);
    expect(asked[0].user).toMatch(/^<user_notes>\nremember the price\n<\/user_notes>\n\n<transcript>\n\[00:00\] Them: Turn 0/);
  });

  it("recaps 30,000 characters in three parts and one merge, falling back to the local merge", async () => {
    let part = 0;
    const asked = model(({ system }) => {
      if (system === MERGE_PROMPT) return new Error("merge failed");
      part++;
      return JSON.stringify({ overview: `Part ${part}.`, keyPoints: ["Pricing was discussed at length", "pricing was discussed at length!"], decisions: [], actionItems: [{ text: `Task ${["one", "two", "three"][part - 1]}` }], openQuestions: [] });
    });
    const segments = transcript(100);
    const summary = await summarizeMeeting({ segments });
    expect(asked.filter((a) => a.system === PART_NOTES_PROMPT).map((a) => a.user.split("\n")[0])).toEqual(["Part 1 of 3:", "Part 2 of 3:", "Part 3 of 3:"]);
    expect(asked.filter((a) => a.system === MERGE_PROMPT)).toHaveLength(1);
    expect(asked.find((a) => a.system === MERGE_PROMPT)?.user).toContain('<part index="3" of="3">\n{"overview":"Part 3."');
    expect(summary.overview).toBe("Part 1. Part 2. Part 3.");
    expect(summary.keyPoints).toEqual(["Pricing was discussed at length"]);
    expect(summary.actionItems.map((item) => item.text)).toEqual(["Task one", "Task two", "Task three"]);
  });

  it("fails with the first part's error when no part could be read, and passes a stop on", async () => {
    model(() => "<think>nur Gedanken</think>");
    const failed = await summarizeMeeting({ segments: transcript(100) }).catch((error) => error);
    expect(failed).toBeInstanceOf(EngineError);
    expect(failed.friendly.detail).toBe("Part 1: unreadable notes");
    const stopped = await summarizeMeeting({ segments: transcript(100), signal: AbortSignal.abort() }).catch((error) => error);
    expect(stopped.friendly.kind).toBe("aborted");
  });
});

describe("transcript transforms", () => {
  it("sends a 50,000-character transcript whole for a concise rewrite", async () => {
    const asked = model(() => "Short version.");
    const segments = transcript(170);
    expect(await collect(transformTranscript({ kind: "concise", segments }))).toBe("Short version.");
    expect(asked).toHaveLength(1);
    expect(asked[0].system).toContain("Task: rewrite the transcript as a concise, clean version.");
    expect(asked[0].user.length).toBeGreaterThan(50_000);
    expect(asked[0].user).not.toContain("characters omitted");
  });

  it("condenses a long transcript into part notes first for a summary, a failed part by its cut text", async () => {
    const asked = model(({ user }) => (user.startsWith("Part 2 of") ? new Error("part failed") : user.startsWith("Part") ? " - notes " : "Summary."));
    expect(await collect(transformTranscript({ kind: "summary", segments: transcript(100) }))).toBe("Summary.");
    const final = asked[asked.length - 1].user;
    expect(final).toMatch(/^These are notes taken from consecutive parts of one long meeting:\n<notes>\n--- Part 1 ---\n- notes\n\n--- Part 2 ---\n\[/);
    expect(final).toContain("characters omitted");
    expect(final.endsWith("</notes>")).toBe(true);
  });

  it("names the language of a translation and refuses an empty transcript", async () => {
    const asked = model(() => "Übersetzt.");
    await collect(transformTranscript({ kind: "translate", language: "  ", segments: transcript(2) }));
    expect(asked[0].system).toContain("Task: translate the transcript into English.");
    const empty = await collect(transformTranscript({ kind: "summary", segments: [] })).catch((error) => error);
    expect(empty).toBeInstanceOf(EngineError);
    expect(empty.friendly.kind).toBe("input");
  });
});

describe("prompt drafts", () => {
  it.each<[string, string, { name: string; content: string }]>([
    ["JSON", '{"title": "**Sales Call Coach Helper Extra**", "prompt": "  You are a coach.  "}', { name: "Sales Call Coach Helper", content: "You are a coach." }],
    ["labelled text", "Name: Interview buddy\n---\nPrompt: You are an interview buddy.", { name: "Interview buddy", content: "You are an interview buddy." }],
    ["bare text", "You help with code reviews.", { name: "Help me review code", content: "You help with code reviews." }],
  ])("reads a %s reply", (_name, reply, draft) => {
    expect(parseDraft(reply, "help me review code")).toEqual(draft);
  });

  it("fails for a blank description and for an empty reply", async () => {
    const asked = model(() => "<think>nothing to say</think>");
    expect((await generatePrompt("  ").catch((error) => error)).friendly.kind).toBe("input");
    expect(asked).toHaveLength(0);
    const empty = await generatePrompt("a coach").catch((error) => error);
    expect(empty.friendly.kind).toBe("unknown");
    expect(asked[0].user).toBe("Description: a coach\n\nWrite the system prompt now — JSON object only.");
  });
});

it("hands the current summary and the next part to the rolling summary", () => {
  expect(rollingSummaryUserMessage("  ", " new lines ")).toBe("<next_transcript_part>\nnew lines\n</next_transcript_part>\n\nWrite the updated summary now.");
  expect(rollingSummaryUserMessage("- old", "new")).toMatch(/^<current_summary>\n- old\n<\/current_summary>\n\n<next_transcript_part>/);
});
