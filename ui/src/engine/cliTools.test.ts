import { afterEach, describe, expect, it } from "vitest";
import { mockIPC } from "../host/bridge";
import { CLI_MODEL_PRESETS, cliModels, detectClis } from "./cliTools";
import { CLI_SESSIONS_KEY, CliSessionStore } from "./cliSessions";
import { EngineError } from "./errors";

afterEach(() => localStorage.clear());

describe("tool catalogue", () => {
  it.each([
    ["codex", ["", "gpt-5.1-codex", "gpt-5.1", "gpt-5-codex-mini"]],
    ["custom", [""]],
    ["unknown-tool", [""]],
  ])("the models of %s", async (tool, ids) => {
    const models = await cliModels(tool);
    expect(models.map((m) => m.id)).toEqual(ids);
    expect(models.every((m) => m.supportsImages)).toBe(true);
    models[0].label = "changed";
    expect(CLI_MODEL_PRESETS.custom[0].label).toBe("Default (CLI decides)");
  });

  it("reports a failed detection as an EngineError", async () => {
    mockIPC(() => Promise.reject("Lost track of the tools"));
    await expect(detectClis()).rejects.toBeInstanceOf(EngineError);
  });
});

describe("remembered tool sessions", () => {
  it("skips stored entries without an id and counts unreadable storage as empty", () => {
    localStorage.setItem(
      CLI_SESSIONS_KEY,
      JSON.stringify({ a: { id: "s-a", tool: "claude-code", turns: 2, updatedAt: 5 }, b: { tool: "claude-code" }, c: "x" }),
    );
    const store = new CliSessionStore();
    expect(store.find("a", "claude-code", 2)?.id).toBe("s-a");
    expect(store.find("b", "claude-code", 0)).toBeUndefined();

    localStorage.setItem("broken.sessions", "{not json");
    expect(new CliSessionStore("broken.sessions").find("a", "claude-code", 2)).toBeUndefined();
  });

  it("stores only the 200 most recently updated sessions", () => {
    const store = new CliSessionStore();
    for (let i = 0; i < 205; i++) store.remember(`k${i}`, { id: `s${i}`, tool: "claude-code", turns: 2, updatedAt: 1_000 - i });
    const stored = JSON.parse(localStorage.getItem(CLI_SESSIONS_KEY)!);
    expect(Object.keys(stored)).toHaveLength(200);
    expect(stored.k0).toBeDefined();
    expect(stored.k204).toBeUndefined();

    store.forget("k0");
    expect(JSON.parse(localStorage.getItem(CLI_SESSIONS_KEY)!).k0).toBeUndefined();
  });
});
