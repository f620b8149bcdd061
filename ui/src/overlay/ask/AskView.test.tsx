import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatRequest } from "../../engine/chatRequest";

// The engine streams the scripted pieces; a reply can wait for the test before it finishes.
let pieces: string[] = [];
let gate: Promise<void> = Promise.resolve();
const engineStub = {
  resolveModel: () => ({ kind: "managed", route: "answer" }),
  supportsImages: () => true,
  describeModel: () => "Stub",
  buildSystemPrompt: () => "system",
  async *streamChat(_request: ChatRequest) {
    for (const piece of pieces) {
      await Promise.resolve();
      yield piece;
    }
    await gate;
  },
  generateTitle: async () => "Titel",
  generateFollowUps: async () => ["Warum genau?", "Ein Beispiel"],
  listModelOptions: async () => [],
  canTranscribe: async () => false,
  trimMiddle: (text: string) => text,
};
vi.mock("../../engine", () => ({ engine: engineStub }));

const { mockIPC } = await import("../../host/bridge");
const { updateSettings } = await import("../../settings/settingsStore");
const { askOps, askStore, shellStore, persistQueue } = await import("../../sessions");
const { AskView } = await import("./AskView");

beforeEach(async () => {
  mockIPC(() => null);
  updateSettings({ activeModel: { kind: "managed", route: "answer" }, smartFollowUps: true, quickActions: { ask: ["Kürzer"], listen: [] } });
  askOps.reset();
  shellStore.setState({ tab: "ask" });
  await persistQueue.flush();
});

describe("Ask view", () => {
  it("takes a typed question to a streamed, rendered answer with chips", async () => {
    pieces = ["**Rekursion** ruft", " sich selbst auf."];
    let release = () => {};
    gate = new Promise<void>((resolve) => (release = resolve));
    render(<AskView narrow={false} width={664} fill={false} />);
    expect(screen.getByText("beginnen Sie mit dem Zuhören")).toBeInTheDocument();

    const field = screen.getByRole("textbox", { name: "Frage eingeben" });
    fireEvent.change(field, { target: { value: "Was ist Rekursion?" } });
    fireEvent.keyDown(field, { key: "Enter" });

    const pane = await screen.findByRole("region", { name: "Antworttext" });
    await waitFor(() => expect(askStore.getState().streamingId).not.toBeNull());
    expect(screen.getByRole("button", { name: "Beenden" })).toBeInTheDocument();
    await act(async () => release());
    await waitFor(() => expect(askStore.getState().streamingId).toBeNull());

    await waitFor(() => expect(pane.querySelector('[data-streamdown="strong"]')?.textContent).toBe("Rekursion"));
    expect(pane.textContent).not.toContain("**");
    expect(within(pane).getByText("Was ist Rekursion?")).toBeInTheDocument();
    expect(screen.getByText("Gespräch · 1 Frage")).toBeInTheDocument();
    const chips = await screen.findByRole("group", { name: "Rückfragen und Direktaktionen" });
    await waitFor(() => expect(within(chips).getByText("Warum genau?")).toBeInTheDocument());
    expect(within(chips).getAllByRole("button").map((b) => b.dataset.chip)).toEqual(["quick", "ai", "ai"]);

    fireEvent.click(within(chips).getByText("Ein Beispiel"), { altKey: true });
    expect(askStore.getState().composer.draft).toBe("Ein Beispiel");
  });

  it("does not send on Enter during an input-method composition or with Shift", () => {
    const send = vi.spyOn(askOps, "send");
    render(<AskView narrow={false} width={664} fill={false} />);
    const field = screen.getByRole("textbox", { name: "Frage eingeben" });
    fireEvent.change(field, { target: { value: "Hallo" } });
    fireEvent.compositionStart(field);
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.compositionEnd(field);
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(send).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("shows a stopped empty answer as no answer with the stopped marker, and the large empty state when filling", () => {
    const { unmount } = render(<AskView narrow={false} width={664} fill />);
    expect(screen.getByText("Was möchten Sie wissen?")).toBeInTheDocument();
    unmount();
    askStore.setState({
      messages: [
        { id: "u", conversationId: "c", role: "user", content: "Frage", createdAt: 1 },
        { id: "a", conversationId: "c", role: "assistant", content: "", createdAt: 2, stopped: true },
      ],
    });
    render(<AskView narrow={false} width={664} fill={false} />);
    expect(screen.getByText("Es liegt noch keine Antwort vor.")).toBeInTheDocument();
    expect(screen.getByText("Beendet")).toBeInTheDocument();
  });
});
