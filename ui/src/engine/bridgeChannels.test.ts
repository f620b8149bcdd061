// The page's HTTP requests through the host bridge script the host injects (host/src/platform/
// bridge.js, loaded here as it is), with the host's side of the HTTP plugin played by the test:
// every body channel is released once its stream is over, however it ended.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HostBridge } from "../host/bridge";
import { streamProviderAnswer, type ProviderStreamRequest } from "./providerStream";

const BRIDGE_SOURCE = readFileSync(join(__dirname, "../../../host/src/platform/bridge.js"), "utf8");

type Ending = "ends" | "fails" | "stopped" | "left";

interface Message {
  key: string;
  doc: string;
  cmd: string;
  args?: string;
}

/** A call as the bridge posts it: key, document mark, name and arguments' JSON, a line each. */
function readCall(text: string): Message {
  const [key, doc] = text.split("\n", 2);
  const last = text.lastIndexOf("\n");
  return { key, doc, cmd: text.slice(key.length + doc.length + 2, last), args: text.slice(last + 1) };
}

/** The injected bridge in a page of its own, and the host's HTTP plugin behind it. */
function hostedPage(endingOf: (rid: number) => Ending) {
  const page: Page = {};
  // As the host does: replies answer their message, other deliveries go out in batches, and
  // both are numbered in the order they were produced.
  let sequence = 0;
  let doc = "";
  const deliver = (...items: unknown[]) => {
    const unit = JSON.stringify([++sequence, doc, items]);
    setTimeout(() => page.__SORVANTA_DELIVER__!(unit), 0);
  };
  const bytes = (text: string, flag: number) => btoa(String.fromCharCode(...new TextEncoder().encode(text), flag));
  const readers = new Map<number, (error: string) => void>(); // rid -> refusal of its pending body read
  let nextRid = 1;
  const commands: string[] = [];

  const host = (message: Message) =>
    new Promise<string>((answer) => {
      doc = message.doc;
      const settle = (ok: boolean, value: unknown) => {
        const text = JSON.stringify([++sequence, ok, value]);
        setTimeout(() => answer(text), 0);
      };
      const reply = (value: unknown) => settle(true, value);
      const refuse = (error: string) => settle(false, error);
      const args = JSON.parse(message.args ?? "{}") as Record<string, unknown>;
      commands.push(message.cmd);
      switch (message.cmd) {
        case "plugin:http|fetch":
          return reply(nextRid++);
        case "plugin:http|fetch_send":
          return reply({ status: 200, statusText: "OK", url: "https://api.example/v1/chat", headers: [["content-type", "text/event-stream"]], rid: args.rid });
        case "plugin:http|fetch_read_body": {
          const rid = Number(args.rid);
          const channel = Number(String(args.streamChannel).replace("__CHANNEL__:", ""));
          deliver(["b", channel, bytes(`data: {"choices":[{"delta":{"content":"Teil ${rid}"}}]}\n\n`, 0)]);
          const ending = endingOf(rid);
          if (ending === "ends") {
            deliver(["b", channel, bytes("data: [DONE]\n\n", 0)], ["b", channel, bytes("", 1)]);
            return reply(null);
          }
          if (ending === "fails") return setTimeout(() => refuse("error sending request: connection reset"), 0);
          readers.set(rid, refuse);
          return;
        }
        case "plugin:http|fetch_cancel": {
          const reader = readers.get(Number(args.rid));
          readers.delete(Number(args.rid));
          if (reader !== undefined) reader("Request cancelled");
          return reply(null);
        }
      }
      refuse(`Command ${message.cmd} not found`);
    });

  injectBridge(page, host);
  return { bridge: page.__SORVANTA__!, commands };
}

type Page = Record<string, unknown> & { __SORVANTA_DELIVER__?: (batch: string) => void; __SORVANTA__?: HostBridge };

/** Runs the bridge script in `page`, its message handler played by `host`. */
function injectBridge(page: Page, host: (message: Message) => Promise<string>) {
  Object.assign(page, {
    webkit: { messageHandlers: { sorvanta: { postMessage: (text: string) => host(readCall(text)) } } },
    btoa: (text: string) => btoa(text),
    atob: (text: string) => atob(text),
    addEventListener: () => {},
  });
  page.top = page;
  new Function("window", "location", BRIDGE_SOURCE)(page, { protocol: "sorvanta:", host: "localhost" });
}

const request = (signal: AbortSignal): ProviderStreamRequest => ({
  providerName: "Acme",
  request: { url: "https://api.example/v1/chat", method: "POST", headers: { "content-type": "application/json" }, body: "{}" },
  streaming: true,
  responsePath: "choices[0].message.content",
  connectTimeoutMs: 60_000,
  idleTimeoutMs: 120_000,
  citations: false,
  signal,
});

/** One answer read the way its ending asks: to the end, stopped after the first piece, or left early. */
async function answer(ending: Ending): Promise<string> {
  const controller = new AbortController();
  let text = "";
  try {
    for await (const piece of streamProviderAnswer(request(controller.signal))) {
      text += piece;
      if (ending === "stopped") controller.abort();
      if (ending === "left") break;
    }
  } catch (error) {
    return `failed: ${(error as Error).message}`;
  }
  return text;
}

beforeEach(() => {
  delete window.__LUMERAY_MOCKED__;
});

afterEach(() => {
  delete window.__SORVANTA__;
});

describe("body channels of the host bridge", () => {
  it("are all released after 1,000 requests that end, fail, are stopped or are left early", async () => {
    const ENDINGS: Ending[] = ["ends", "fails", "stopped", "left"];
    const { bridge, commands } = hostedPage((rid) => ENDINGS[rid % 4]);
    Object.defineProperty(window, "__SORVANTA__", { value: bridge, configurable: true });
    const outcomes = new Map<string, number>();
    for (let batch = 0; batch < 50; batch++) {
      const results = await Promise.all(Array.from({ length: 20 }, (_, i) => answer(ENDINGS[(batch * 20 + i + 1) % 4])));
      for (const result of results) {
        const kind = result.startsWith("failed:") ? "failed" : result.replace(/\d+/, "n");
        outcomes.set(kind, (outcomes.get(kind) ?? 0) + 1);
      }
    }
    // Every request went through the bridge, and each ending happened as it was played.
    expect(commands.filter((cmd) => cmd === "plugin:http|fetch_read_body")).toHaveLength(1_000);
    expect(Object.fromEntries(outcomes)).toEqual({ "Teil n": 750, failed: 250 });
    expect((bridge.Channel as unknown as { count(): number }).count()).toBe(0);
  });

});

describe("order of the host bridge", () => {
  it("takes a reply before the batch numbered after it, even when the batch arrives first, and ignores another document's batches", async () => {
    const page: Page = {};
    const seen: string[] = [];
    const later = (fn: () => void) => setTimeout(fn, 0);
    const batch = (seq: number, doc: string, items: unknown[]) => later(() => page.__SORVANTA_DELIVER__!(JSON.stringify([seq, doc, items])));
    injectBridge(page, (message) =>
      new Promise<string>((answer) => {
        if (message.cmd === "plugin:event|listen") return later(() => answer(JSON.stringify([1, true, 7])));
        // The run's reply is number 2 and its event number 3; the event travels faster, and
        // a batch of a page that was here before comes along as well.
        batch(3, message.doc, [["e", 7, "cli://done", { requestId: "r" }]]);
        batch(2, "earlier page", [["e", 7, "cli://done", { requestId: "stale" }]]);
        later(() => later(() => answer(JSON.stringify([2, true, null]))));
      }),
    );
    const bridge = page.__SORVANTA__!;
    let ended!: () => void;
    const done = new Promise<void>((resolve) => (ended = resolve));
    await bridge.listen("cli://done", (event) => {
      seen.push(`event ${(event.payload as { requestId: string }).requestId}`);
      ended();
    });
    await bridge.invoke("cli_run", { requestId: "r" }).then((value) => seen.push(`reply ${JSON.stringify(value)}`));
    await done;
    expect(seen).toEqual(["reply null", "event r"]);
  });

  it("runs the deliveries a reply carries before the reply, and a batch numbered after it once the reply is taken", async () => {
    const page: Page = {};
    const seen: string[] = [];
    const later = (fn: () => void) => setTimeout(fn, 0);
    injectBridge(page, (message) =>
      new Promise<string>((answer) => {
        if (message.cmd === "plugin:event|listen") return later(() => answer(JSON.stringify([1, true, 7])));
        // Unit 2 (an event gathered before the reply) travels inside reply 3; batch 4 arrives first.
        later(() => page.__SORVANTA_DELIVER__!(JSON.stringify([4, message.doc, [["e", 7, "x://n", 4]]])));
        later(() => later(() => answer(JSON.stringify([3, true, "v", null, [["e", 7, "x://n", 2]]]))));
      }),
    );
    const bridge = page.__SORVANTA__!;
    let ended!: () => void;
    const done = new Promise<void>((resolve) => (ended = resolve));
    await bridge.listen("x://n", (event) => {
      seen.push(`event ${String(event.payload)}`);
      if (event.payload === 4) ended();
    });
    await bridge.invoke("plugin:event|emit", { event: "x://n" }).then((value) => seen.push(`reply ${String(value)}`));
    await done;
    expect(seen).toEqual(["event 2", "reply v", "event 4"]);
  });

  it("lets the code awaiting a reply go on before the deliveries a reply answered with it carries", async () => {
    const page: Page = {};
    const seen: string[] = [];
    const answers: Array<() => void> = [];
    injectBridge(page, (message) =>
      new Promise<string>((answer) => {
        if (message.cmd === "plugin:event|listen") return setTimeout(() => answer(JSON.stringify([1, true, 7])), 0);
        const args = JSON.parse(message.args ?? "{}") as { id: string };
        // Run a answers as unit 2; its end (unit 3) travels inside run b's reply (unit 4), and
        // both answers are given in one task.
        answers.push(() =>
          answer(JSON.stringify(args.id === "a" ? [2, true, "a"] : [4, true, "b", null, [["e", 7, "cli://done", "a"]]])),
        );
        if (answers.length === 2) setTimeout(() => answers.forEach((give) => give()), 0);
      }),
    );
    const bridge = page.__SORVANTA__!;
    let ended!: () => void;
    const done = new Promise<void>((resolve) => (ended = resolve));
    await bridge.listen("cli://done", (event) => {
      seen.push(`done ${String(event.payload)}`);
      ended();
    });
    const runs = ["a", "b"].map((id) => bridge.invoke("cli_run", { id }).then((value) => seen.push(`reply ${String(value)}`)));
    await Promise.all(runs);
    await done;
    expect(seen).toEqual(["reply a", "done a", "reply b"]);
  });
});
