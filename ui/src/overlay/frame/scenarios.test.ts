import { describe, expect, it } from "vitest";
import { askStore, listenStore, shellStore } from "../../sessions";
import { applyScenario, isScenario, SCENARIOS } from "./scenarios";

describe("simulator scenarios", () => {
  it.each(SCENARIOS.map((name) => [name]))("%s puts the stores into its screen", (name) => {
    applyScenario(name);
    expect(shellStore.getState().tab).toBe(name.startsWith("listen") || name === "mic-permission-denied" ? "listen" : "ask");
    if (name === "ask-streaming") expect(askStore.getState().streamingId).toBe("a1");
    if (name === "listen-live") expect(listenStore.getState().status).toBe("listening");
  });

  it("answers scripted questions and knows only its own names", async () => {
    applyScenario("idle");
    askStore.setState({ messages: [] });
    await askStore.getState().send("Frage?");
    expect(askStore.getState().messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(isScenario("compact-live")).toBe(false);
    expect(isScenario(null)).toBe(false);
  });
});
