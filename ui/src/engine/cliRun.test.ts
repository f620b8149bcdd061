import { afterEach, describe, expect, it, vi } from "vitest";
import { CANNED_CLI_ANSWER } from "../dev/mocks/backend";
import { simulator } from "../dev/mocks/testing";
import { bridgeEmit, mockIPC, wrapMockedInvoke } from "../host/bridge";
import { EVENTS } from "../host/ipc";
import type { ChatRequest, ChatTurn } from "./chatRequest";
import { conversationSoFar, runCliTool, streamCliAnswer, type CliRoadOptions } from "./cliRun";
import { CliSessionStore } from "./cliSessions";
import { EngineError } from "./errors";

/** Plays a run's events; a text instead makes cli_run reject with it. */
type Script = ((requestId: string, args: Record<string, unknown>) => void | Promise<void>) | string;

const chunk = (requestId: string, text: unknown) => bridgeEmit(EVENTS.cliChunk, { requestId, text });
const done = (requestId: string, fields: Record<string, unknown> = {}) =>
  bridgeEmit(EVENTS.cliDone, { requestId, ok: true, exitCode: 0, ...fields });

/** A host whose cli_run plays `scripts` in turn; returns the runs, cancels and every command it saw. */
function toolHost(...scripts: Script[]) {
  const runs: Record<string, unknown>[] = [];
  const cancels: string[] = [];
  const commands: string[] = [];
  mockIPC(
    (cmd, args) => {
      if (cmd === "cli_run") {
        runs.push(args);
        const script = scripts[runs.length - 1] ?? scripts[scripts.length - 1];
        if (typeof script === "string") return Promise.reject(script);
        void Promise.resolve().then(() => script(String(args.requestId), args));
        return null;
      }
      if (cmd === "cli_cancel") cancels.push(String(args.requestId));
      return null;
    },
    { shouldMockEvents: true },
  );
  wrapMockedInvoke((cmd, args) => {
    commands.push(cmd);
    return args;
  });
  return { runs, cancels, commands };
}

const road = (overrides: Partial<CliRoadOptions> = {}): CliRoadOptions => ({
  tool: "claude-code",
  model: "",
  timeoutSecs: 300,
  sessions: new CliSessionStore("test.cliSessions"),
  ...overrides,
});

async function collect(stream: AsyncIterable<string>): Promise<string[]> {
  const out: string[] = [];
  for await (const piece of stream) out.push(piece);
  return out;
}

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("one tool run", () => {
  it("yields only its own chunks in order and sends the run's arguments", async () => {
    const host = toolHost(async (id) => {
      await chunk("another-run", "fremd");
      await chunk(id, "Hal");
      await chunk(id, "");
      await chunk(id, 42);
      await done("another-run", { ok: false, error: "boom" });
      await chunk(id, "lo");
      await done(id);
    });
    const request: ChatRequest = {
      systemPrompt: "",
      user: { text: "Hi", images: [{ base64: "data:image/png;base64,iVBORw0", mime: "image/png" }] },
    };
    expect(await collect(streamCliAnswer(request, road({ tool: "codex" })))).toEqual(["Hal", "lo"]);
    expect(host.runs).toEqual([
      { requestId: expect.stringMatching(/^[0-9a-f-]{36}$/), tool: "codex", prompt: "Hi", images: ["iVBORw0"], timeoutSecs: 300 },
    ]);
    expect(host.cancels).toEqual([]);
  });

  it.each([
    ["a failed done event", (id: string) => done(id, { ok: false, exitCode: 2, error: "codex exited with code 2" }), "codex exited with code 2", 2],
    ["a refused call", "requestId is required", "requestId is required", undefined],
  ] as [string, Script, string, number | undefined][])("fails with the tool's error after %s", async (_name, script, message, exitCode) => {
    const host = toolHost(script);
    const error = await collect(streamCliAnswer({ user: { text: "x" } }, road({ tool: "codex" }))).catch((e) => e);
    expect(error).toBeInstanceOf(EngineError);
    expect(error.friendly.kind).toBe("cli");
    expect(error.cause).toMatchObject({ name: "CliRunError", tool: "codex", message, exitCode });
    expect(host.cancels).toEqual([]);
  });

  it("gives up 320 s after the call with a limit of 300 s, cancelling the run", async () => {
    vi.useFakeTimers();
    const host = toolHost(() => {});
    let failure: unknown;
    const pending = collect(runCliTool({ tool: "gemini-cli", prompt: "x", timeoutSecs: 300 })).catch((e) => (failure = e));
    await vi.advanceTimersByTimeAsync(319_999);
    expect(failure).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await pending;
    expect(failure).toMatchObject({ name: "ProviderTimeoutError", provider: "gemini-cli", phase: "total", ms: 320_000 });
    expect(host.cancels).toHaveLength(1);
  });

  it("keeps waiting past the deadline while pieces keep coming within a second", async () => {
    vi.useFakeTimers();
    let runId = "";
    toolHost((id) => {
      runId = id;
    });
    const got: string[] = [];
    const pending = (async () => {
      for await (const piece of runCliTool({ tool: "qwen-code", prompt: "x", timeoutSecs: 5 })) got.push(piece);
    })();
    await vi.advanceTimersByTimeAsync(24_500);
    await chunk(runId, "a");
    await vi.advanceTimersByTimeAsync(900);
    await chunk(runId, "b");
    await done(runId);
    await pending;
    expect(got).toEqual(["a", "b"]);
  });

  it("sends one cancel when stopped during the run and ends without an error, even after a failed done", async () => {
    const controller = new AbortController();
    const host = toolHost(async (id) => {
      await chunk(id, "eins");
      await Promise.resolve();
      controller.abort();
      await done(id, { ok: false, exitCode: null, error: "Cancelled" });
    });
    const got = await collect(streamCliAnswer({ user: { text: "x" }, signal: controller.signal }, road()));
    expect(got).toEqual(["eins"]);
    expect(host.cancels).toHaveLength(1);
  });

  it("cancels the run when its reader stops early, and sends nothing when stopped before", async () => {
    const host = toolHost(async (id) => {
      await chunk(id, "eins");
      await chunk(id, "zwei");
    });
    for await (const piece of runCliTool({ tool: "codex", prompt: "x", timeoutSecs: 60 })) {
      expect(piece).toBe("eins");
      break;
    }
    expect(host.cancels).toHaveLength(1);

    const controller = new AbortController();
    controller.abort();
    host.commands.length = 0;
    expect(await collect(runCliTool({ tool: "codex", prompt: "x", timeoutSecs: 60, signal: controller.signal }))).toEqual([]);
    expect(host.commands).toEqual([]);
    expect(host.runs).toHaveLength(1);
  });

  it("sends no cancel for a run stopped while its event subscriptions were made", async () => {
    const controller = new AbortController();
    const host = toolHost(async (id) => done(id));
    wrapMockedInvoke((cmd, args) => {
      host.commands.push(cmd);
      if (cmd === "plugin:event|listen") controller.abort();
      return args;
    });
    expect(await collect(runCliTool({ tool: "codex", prompt: "x", timeoutSecs: 60, signal: controller.signal }))).toEqual([]);
    expect(host.commands.filter((cmd) => !cmd.startsWith("plugin:event|"))).toEqual([]);
  });
});

describe("conversation so far", () => {
  it("keeps the newest turns that fit and says how many were left out", () => {
    const history: ChatTurn[] = Array.from({ length: 30 }, (_, i) => ({
      role: i % 2 === 0 ? "user" : "assistant",
      content: `${i}:` + "w".repeat(3_000),
    }));
    const block = conversationSoFar(history);
    const turns = [...block.matchAll(/(?:User|Assistant): \d+:/g)].map((m) => m[0]);
    // Assistant turns are cut to 2,500 characters, user turns stay whole: five fit in 16,000.
    expect(block.startsWith("<conversation_so_far>\n(25 earlier messages omitted)\n\n")).toBe(true);
    expect(turns).toHaveLength(5);
    expect(turns).toEqual(["Assistant: 25:", "User: 26:", "Assistant: 27:", "User: 28:", "Assistant: 29:"]);
    expect(block.length).toBeLessThan(16_000 + 100);
    expect(block.endsWith("\n</conversation_so_far>")).toBe(true);
  });

  it.each([
    ["no turns", [], ""],
    ["only blank turns", [{ role: "user", content: "  " }, { role: "assistant" }], ""],
    [
      "a blank turn among others",
      [{ role: "user", content: " Frage " }, { role: "assistant", content: "" }, { role: "assistant", content: "Antwort" }],
      "<conversation_so_far>\nUser: Frage\n\nAssistant: Antwort\n</conversation_so_far>",
    ],
  ] as [string, ChatTurn[], string][])("with %s", (_name, history, expected) => {
    expect(conversationSoFar(history)).toBe(expected);
  });
});

describe("tool sessions", () => {
  const history: ChatTurn[] = [
    { role: "user", content: "Erste Frage" },
    { role: "assistant", content: "Erste Antwort" },
  ];

  it("remembers the reported session and resumes it on the next turn with the question alone", async () => {
    const sessions = new CliSessionStore("test.cliSessions");
    const host = toolHost(async (id) => {
      await chunk(id, "ok");
      await done(id, { sessionId: "sess-1" });
    });
    await collect(streamCliAnswer({ user: { text: "Erste Frage" }, sessionKey: "conv-1" }, road({ sessions })));
    expect(sessions.find("conv-1", "claude-code", 2)).toMatchObject({ id: "sess-1", turns: 2 });

    await collect(streamCliAnswer({ user: { text: "Zweite" }, history, sessionKey: "conv-1" }, road({ sessions })));
    expect(host.runs[1]).toMatchObject({ prompt: "Zweite", sessionId: "sess-1" });
    expect(sessions.find("conv-1", "claude-code", 4)).toMatchObject({ id: "sess-1", turns: 4 });
  });

  it("runs once more without the session when the tool does not know it", async () => {
    const sessions = new CliSessionStore("test.cliSessions");
    sessions.remember("conv-2", { id: "gone", tool: "claude-code", turns: 2, updatedAt: 1 });
    const host = toolHost(
      (id) => done(id, { ok: false, exitCode: 1, error: "No conversation found with session ID: gone" }),
      async (id) => {
        await chunk(id, "neu");
        await done(id, { sessionId: "fresh" });
      },
    );
    const got = await collect(streamCliAnswer({ user: { text: "Weiter" }, history, sessionKey: "conv-2" }, road({ sessions })));
    expect(got).toEqual(["neu"]);
    expect(host.runs).toHaveLength(2);
    expect(host.runs[0].sessionId).toBe("gone");
    expect(host.runs[1].sessionId).toBeUndefined();
    expect(host.runs[1].prompt).toBe(
      "<conversation_so_far>\nUser: Erste Frage\n\nAssistant: Erste Antwort\n</conversation_so_far>\n\nWeiter",
    );
    expect(sessions.find("conv-2", "claude-code", 4)?.id).toBe("fresh");
  });

  it.each([
    ["another tool's session", "codex", { tool: "claude-code" }, {}],
    ["a session of another length", "claude-code", { turns: 6 }, {}],
    ["a utility request", "claude-code", {}, { purpose: "utility" }],
    ["a request without history", "claude-code", {}, { history: [] }],
  ] as const)("does not resume %s", async (_name, tool, stored, change) => {
    const sessions = new CliSessionStore("test.cliSessions");
    sessions.remember("conv-3", { id: "old", tool: "claude-code", turns: 2, updatedAt: 1, ...stored });
    const host = toolHost((id) => done(id, { sessionId: "other" }));
    await collect(streamCliAnswer({ user: { text: "Frage" }, history, sessionKey: "conv-3", ...change }, road({ tool, sessions })));
    expect(host.runs[0].sessionId).toBeUndefined();
  });

  it("does not retry a failure that is not about the session", async () => {
    const sessions = new CliSessionStore("test.cliSessions");
    sessions.remember("conv-4", { id: "s", tool: "claude-code", turns: 2, updatedAt: 1 });
    const host = toolHost((id) => done(id, { ok: false, exitCode: 1, error: "Usage limit reached" }));
    const error = await collect(streamCliAnswer({ user: { text: "x" }, history, sessionKey: "conv-4" }, road({ sessions }))).catch((e) => e);
    expect(error.friendly.kind).toBe("rate-limit");
    expect(host.runs).toHaveLength(1);
    expect(sessions.find("conv-4", "claude-code", 2)?.id).toBe("s");
  });
});

describe("against the browser simulator's tools", () => {
  it("streams the canned answer and remembers the simulated session", async () => {
    vi.useFakeTimers();
    await simulator([]);
    const sessions = new CliSessionStore("test.cliSessions");
    const pending = collect(streamCliAnswer({ user: { text: "Hallo" }, sessionKey: "sim-1" }, road({ sessions })));
    await vi.advanceTimersByTimeAsync(3_000);
    expect((await pending).join("")).toBe(CANNED_CLI_ANSWER);
    expect(sessions.find("sim-1", "claude-code", 2)?.id).toMatch(/^mock-session-/);
  });
});
