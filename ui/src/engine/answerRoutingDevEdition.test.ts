import { afterEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { mockIPC } from "../host/bridge";
import { complete, streamChat } from "./answerRouting";
import { EngineError } from "./errors";

// A dev build given no managed-service address.
vi.mock("../shared/edition", () => ({ EDITION: "dev" }));

const MANAGED = { kind: "managed", route: "answer" } as const;

function watchHost() {
  const seen = { requests: [] as string[], commands: [] as string[] };
  setFetchOverride(async (input) => {
    seen.requests.push(String(input));
    if (new URL(String(input)).pathname.endsWith("/v1/device"))
      return Response.json({ token: "device-token", expiresAt: Date.now() + 3_600_000 });
    return new Response('event: delta\ndata: {"text": "Hallo"}\n\nevent: done\ndata: {}\n\n', {
      headers: { "content-type": "text/event-stream" },
    });
  });
  mockIPC((cmd) => {
    seen.commands.push(cmd);
    return null;
  });
  return seen;
}

async function failureOf(run: () => Promise<unknown>): Promise<EngineError> {
  const error = await run().then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(EngineError);
  return error as EngineError;
}

afterEach(() => {
  setFetchOverride(null);
  delete (window as { __SORVANTA__?: unknown }).__SORVANTA__;
});

describe("the managed road of a dev build without an address", () => {
  it("in the host, says no model is set up, without asking the keyring or the network", async () => {
    const seen = watchHost();
    (window as { __SORVANTA__?: unknown }).__SORVANTA__ = {};
    const streamed = await failureOf(async () => {
      for await (const _ of streamChat({ model: MANAGED, user: { text: "Frage?" } })) void _;
    });
    const completed = await failureOf(() => complete({ model: { kind: "managed", route: "utility" }, user: { text: "Titel?" } }));
    for (const error of [streamed, completed]) expect(error.friendly.kind).toBe("no-model");
    expect(seen.requests).toEqual([]);
    expect(seen.commands).toEqual([]);
  });

  it("in the browser simulator, still asks the service it plays at the placeholder address", async () => {
    const seen = watchHost();
    const pieces: string[] = [];
    for await (const piece of streamChat({ model: MANAGED, user: { text: "Frage?" } })) pieces.push(piece);
    expect(pieces).toEqual(["Hallo"]);
    expect(seen.requests.some((url) => url.startsWith("https://managed.sorvanta.invalid/"))).toBe(true);
  });
});
