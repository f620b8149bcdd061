import { describe, expect, it } from "vitest";
import type { Conversation, Meeting, Message, TranscriptSegment } from "../../../db";
import {
  conversationToMarkdown,
  exportDate,
  exportDuration,
  exportTime,
  formatOffset,
  meetingToMarkdown,
  speakerName,
  summaryToMarkdown,
  transcriptToPlainText,
} from "./exports";

const T0 = Date.UTC(2026, 2, 4, 9, 30);
const MIN = 60_000;

const meeting = (patch: Partial<Meeting> = {}): Meeting => ({
  id: "m1",
  title: "Weekly sync",
  status: "ended",
  startedAt: T0,
  fileIds: [],
  createdAt: T0,
  updatedAt: T0,
  ...patch,
});

const segment = (startedAt: number, speaker: string, text: string, speakerLabel?: string): TranscriptSegment => ({
  id: `s${startedAt}`,
  meetingId: "m1",
  speaker,
  text,
  startedAt,
  endedAt: startedAt + 5000,
  ...(speakerLabel ? { speakerLabel } : {}),
});

describe("export helpers", () => {
  it.each([
    [0, "00:00"],
    [-5000, "00:00"],
    [249_999, "04:09"],
    [3_849_000, "1:04:09"],
  ])("formatOffset(%d) = %s", (ms, text) => expect(formatOffset(ms)).toBe(text));

  it.each([
    [30_000, "< 1 min"],
    [-MIN, "< 1 min"],
    [45 * MIN, "45 min"],
    [120 * MIN, "2 h 0 min"],
    [125 * MIN, "2 h 5 min"],
  ])("exportDuration(%d) = %s", (ms, text) => expect(exportDuration(ms)).toBe(text));

  it.each([
    ["them", "Speaker 2", "Speaker 2"],
    ["you", "Speaker 2", "You"],
    ["them", "  ", "Them"],
    ["guest_speaker-2", undefined, "Guest speaker 2"],
    ["__--", undefined, "Speaker"],
  ])("speakerName(%s, %s) = %s", (speaker, label, name) => expect(speakerName(speaker, label)).toBe(name));
});

describe("conversationToMarkdown", () => {
  const conversation: Conversation = {
    id: "c1",
    title: "Pricing question",
    mode: "ask",
    pinned: false,
    createdAt: T0,
    updatedAt: T0,
  };
  const message = (patch: Partial<Message>): Message => ({
    id: `x${patch.createdAt}`,
    conversationId: "c1",
    role: "user",
    content: "",
    createdAt: T0,
    ...patch,
  });

  it("writes every message in time order, system messages included, with attachments, stop and error", () => {
    const messages = [
      message({ role: "assistant", content: "  **42**  ", model: "gpt-x", createdAt: T0 + 2 * MIN, stopped: true }),
      message({
        role: "user",
        content: "What does it cost?",
        createdAt: T0 + MIN,
        attachments: [{ kind: "image", name: "shot.png" }, { kind: "image" }, { kind: "file", name: "cv.pdf" }, { kind: "file" }],
      }),
      message({ role: "system", content: "Be brief.", createdAt: T0 }),
      message({ role: "assistant", content: "   ", error: "HTTP 500", createdAt: T0 + 3 * MIN }),
    ];
    const before = messages.map((m) => m.id);
    expect(conversationToMarkdown(conversation, messages)).toBe(
      [
        "# Pricing question",
        "",
        `_Ask conversation · ${exportDate(T0)}_`,
        "",
        "---",
        "",
        `**System** · ${exportTime(T0)}`,
        "",
        "Be brief.",
        "",
        "---",
        "",
        `**You** · ${exportTime(T0 + MIN)}`,
        "",
        "> Attachments: shot.png (image), image (image), cv.pdf, file",
        "",
        "What does it cost?",
        "",
        "---",
        "",
        `**Assistant (gpt-x)** · ${exportTime(T0 + 2 * MIN)}`,
        "",
        "**42**",
        "",
        "_(stopped)_",
        "",
        "---",
        "",
        `**Assistant** · ${exportTime(T0 + 3 * MIN)}`,
        "",
        "> Error: HTTP 500",
        "",
      ].join("\n"),
    );
    expect(messages.map((m) => m.id)).toEqual(before);
  });

  it("names an untitled Listen conversation", () => {
    expect(conversationToMarkdown({ ...conversation, title: "", mode: "listen" }, [])).toBe(
      `# Conversation\n\n_Listen conversation · ${exportDate(T0)}_\n`,
    );
  });
});

describe("meetingToMarkdown", () => {
  it("exports a bare meeting as the title and date lines only", () => {
    expect(meetingToMarkdown(meeting({ title: "", endedAt: T0 + 30_000 }), [], [], [])).toBe(
      `# Meeting\n\n_${exportDate(T0)} · < 1 min_\n`,
    );
  });

  it("writes recap, notes, transcript, answers and transforms in their order", () => {
    const text = meetingToMarkdown(
      meeting({
        endedAt: T0 + 125 * MIN,
        notes: "  Follow up with legal.  ",
        summary: {
          overview: " We agreed on the plan. ",
          keyPoints: ["Budget", "  "],
          decisions: [],
          actionItems: [{ text: " Send deck ", due: "Friday" }, { text: "Book room", owner: "Ana", due: "Mon" }],
          openQuestions: ["  "],
          generatedAt: T0,
        },
      }),
      [segment(T0 + 65_000, "them", "Sounds   good\nto me", "Speaker 2"), segment(T0 + 4000, "you", " Hello ")],
      [
        { id: "a2", meetingId: "m1", trigger: "manual", question: "", answer: "", error: "timeout", createdAt: T0 + 90_000 },
        { id: "a1", meetingId: "m1", trigger: "auto", question: " Why? ", answer: " Because. ", createdAt: T0 + 70_000 },
      ],
      [
        { id: "t2", meetingId: "m1", kind: "translate", content: " Hallo ", language: "German", createdAt: T0 + 2 },
        { id: "t1", meetingId: "m1", kind: "key-points", content: "- a", createdAt: T0 + 1 },
        { id: "t3", meetingId: "m1", kind: "poem", content: "Roses", createdAt: T0 + 3 },
      ],
    );
    expect(text).toBe(
      [
        "# Weekly sync",
        "",
        `_${exportDate(T0)} · 2 h 5 min_`,
        "",
        "## Summary",
        "",
        "We agreed on the plan.",
        "",
        "## Key points",
        "",
        "- Budget",
        "",
        "## Action items",
        "",
        "- [ ] Send deck (due: Friday)",
        "- [ ] Book room (owner: Ana, due: Mon)",
        "",
        "## Open questions",
        "",
        "## Notes",
        "",
        "Follow up with legal.",
        "",
        "## Transcript",
        "",
        "**[00:04] You:** Hello  ",
        "**[01:05] Speaker 2:** Sounds good to me  ",
        "",
        "## AI answers",
        "",
        "### Why?",
        "",
        "_01:10_",
        "",
        "Because.",
        "",
        "### Answer",
        "",
        "_01:30_",
        "",
        "> Error: timeout",
        "",
        "## Transforms",
        "",
        "### Key points",
        "",
        "- a",
        "",
        "### Translation (German)",
        "",
        "Hallo",
        "",
        "### poem",
        "",
        "Roses",
        "",
      ].join("\n"),
    );
  });

  it("measures a live meeting up to its latest segment end", () => {
    const live = meeting({ status: "live", endedAt: undefined });
    expect(meetingToMarkdown(live, [segment(T0 + 44 * MIN, "you", "a")], [], [])).toContain("· 44 min_");
    expect(meetingToMarkdown(live, [], [], [])).toContain("· < 1 min_");
  });
});

describe("summaryToMarkdown and transcriptToPlainText", () => {
  it("gives nothing for an empty recap and honours the heading level", () => {
    const empty = { overview: " ", keyPoints: [], decisions: [], actionItems: [], openQuestions: [], generatedAt: 0 };
    expect(summaryToMarkdown(empty)).toBe("");
    expect(summaryToMarkdown({ ...empty, decisions: ["Ship it"] }, 3)).toBe("### Decisions\n\n- Ship it");
  });

  it("writes one line per segment in time order without a final line feed", () => {
    const segments = [segment(T0 + 3_700_000, "guest_1", "  late  "), segment(T0 - 1000, "them", "early")];
    expect(transcriptToPlainText(segments, T0)).toBe("[00:00] Them: early\n[1:01:40] Guest 1: late");
  });
});
