import { describe, expect, it, vi } from "vitest";
import { EngineError } from "./errors";
import { streamManagedAnswer } from "./managedAnswer";
import type { ManagedChatBody, ManagedClient } from "./managedClient";
import type { ChatRequest } from "./chatRequest";

// Re-encoding gives a text whose length is the side it was asked for, so the budget is easy to follow.
vi.mock("../documents/prepareImage", () => ({
  prepareImage: vi.fn(async (_image: unknown, options: { maxSide: number }) => ({
    base64: "x".repeat(options.maxSide),
    mime: "image/jpeg",
    width: options.maxSide,
    height: options.maxSide,
    size: options.maxSide,
  })),
}));

function fakeClient() {
  const bodies: ManagedChatBody[] = [];
  const client = {
    async *streamChat(body: ManagedChatBody) {
      bodies.push(body);
      yield "Antwort";
    },
  } as unknown as ManagedClient;
  return { client, bodies };
}

const png = { base64: "iVBORw0KGgo", mime: "image/png" };

async function run(request: ChatRequest, client: ManagedClient) {
  const out: string[] = [];
  for await (const piece of streamManagedAnswer(request, "answer", client)) out.push(piece);
  return out;
}

describe("managed answer", () => {
  it("sends the context apart from the system prompt, the history with empty content for missing, and the user text with its files", async () => {
    const { client, bodies } = fakeClient();
    const answer = await run(
      {
        systemPrompt: "System",
        cacheableContext: "Interview context",
        history: [{ role: "user", content: "Frage" }, { role: "assistant" }],
        user: { text: "Und?", files: [{ name: "cv.txt", text: "Lebenslauf" }] },
      },
      client,
    );
    expect(answer).toEqual(["Antwort"]);
    expect(bodies[0]).toEqual({
      route: "answer",
      context: "Interview context",
      system: "System",
      history: [
        { role: "user", content: "Frage" },
        { role: "assistant", content: "" },
      ],
      user: { text: '<attached_file name="cv.txt">\nLebenslauf\n</attached_file>\n\nUnd?' },
    });
  });

  it.each([
    ["image/gif", { base64: "R0lGODlhAQAB", mime: "image/gif" }],
    ["a GIF named as something else", { base64: "R0lGODlhAQAB", mime: "application/octet-stream" }],
    ["image/bmp", { base64: "Qk0", mime: "image/bmp" }],
  ])("refuses %s before any request", async (_name, image) => {
    const { client, bodies } = fakeClient();
    const error = await run({ systemPrompt: "", user: { text: "Was ist das?", images: [png, image] } }, client).catch((e) => e);
    expect(error).toBeInstanceOf(EngineError);
    expect(error.friendly.kind).toBe("input");
    expect(bodies).toHaveLength(0);
  });

  it.each([
    ["five small images", 5, 0, 4, "Ein Bild wurde wegen der Größenbegrenzung nicht mitgesendet. Senden Sie es bei Bedarf einzeln."],
    ["two images and a long question", 2, 420_000 - 2_000, 1, "Ein Bild wurde wegen der Größenbegrenzung nicht mitgesendet. Senden Sie es bei Bedarf einzeln."],
    ["three images and no room", 3, 420_000, 0, "3 Bilder wurden wegen der Größenbegrenzung nicht mitgesendet. Senden Sie sie bei Bedarf einzeln."],
    ["one image", 1, 0, 1, undefined],
  ])("fits %s into the budget", async (_name, count, textLength, sent, warning) => {
    const { client, bodies } = fakeClient();
    const onSendWarning = vi.fn();
    const images = Array.from({ length: count }, () => png);
    await run({ systemPrompt: "", user: { text: "q".repeat(textLength), images }, onSendWarning }, client);
    expect(bodies[0].user.images?.length ?? 0).toBe(sent);
    if (sent > 0) expect(bodies[0].user.images?.[0]).toEqual({ base64: "x".repeat(1568), mime: "image/jpeg" });
    if (warning) expect(onSendWarning).toHaveBeenCalledWith(warning);
    else expect(onSendWarning).not.toHaveBeenCalled();
  });

  it("sends nothing when stopped before", async () => {
    const { client, bodies } = fakeClient();
    const controller = new AbortController();
    controller.abort();
    expect(await run({ systemPrompt: "", user: { text: "Hallo", images: [png] }, signal: controller.signal }, client)).toEqual([]);
    expect(bodies).toHaveLength(0);
  });
});
