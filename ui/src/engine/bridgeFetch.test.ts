import { describe, expect, it } from "vitest";
import { mockIPC, type BridgeChannel } from "../host/bridge";
import { bridgeFetch } from "./bridgeFetch";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

const encoder = new TextEncoder();
/** A channel message of the host: the chunk and the flag byte. */
const chunkMessage = (bytes: Uint8Array) => {
  const message = new Uint8Array(bytes.length + 1);
  message.set(bytes);
  return message.buffer;
};
const END = new Uint8Array([1]).buffer;

interface HostReply {
  status?: number;
  headers?: [string, string][];
  /** Byte chunks sent on the channel; the end flag follows unless `open`. */
  chunks?: Uint8Array[];
  open?: boolean;
  readError?: string;
  fetchError?: string;
}

/** Plays the host's HTTP plugin and records every command. */
function fakeHost(reply: HostReply = {}): Call[] {
  const calls: Call[] = [];
  mockIPC((cmd, args) => {
    calls.push({ cmd, args });
    switch (cmd) {
      case "plugin:http|fetch":
        if (reply.fetchError) throw reply.fetchError;
        return 7;
      case "plugin:http|fetch_send":
        return { status: reply.status ?? 200, statusText: "OK", url: "https://final.example/", headers: reply.headers ?? [["content-type", "text/plain"]], rid: 7 };
      case "plugin:http|fetch_read_body": {
        const channel = args.streamChannel as BridgeChannel;
        for (const chunk of reply.chunks ?? []) channel.onmessage(chunkMessage(chunk));
        if (reply.readError) return Promise.reject(reply.readError);
        if (reply.open) return new Promise(() => {});
        channel.onmessage(END);
        return null;
      }
      case "plugin:http|fetch_cancel":
        return null;
    }
    throw `Command ${cmd} not found`;
  });
  return calls;
}

const commands = (calls: Call[]) => calls.map((c) => c.cmd.replace("plugin:http|", ""));

describe("bridgeFetch", () => {
  it("sends method, address, merged headers, body bytes and only the bridge options that were set", async () => {
    const calls = fakeHost();
    const input = new Request("https://api.example/v1/chat", { headers: { "x-from-request": "1", "x-both": "request" } });
    await bridgeFetch(input, { method: "POST", headers: { "X-Both": "init", Authorization: "Bearer k" }, body: "hé", maxRedirections: 0 });
    const config = calls[0].args.clientConfig as Record<string, unknown>;
    expect(config).toEqual({
      method: "POST",
      url: "https://api.example/v1/chat",
      headers: [
        ["authorization", "Bearer k"],
        ["x-both", "init"],
        ["content-type", "text/plain;charset=UTF-8"],
        ["x-from-request", "1"],
      ],
      data: [104, 195, 169],
      maxRedirections: 0,
    });
  });

  it("streams the body from the channel, a character split between chunks included", async () => {
    const bytes = encoder.encode("Grüße, world");
    const calls = fakeHost({ chunks: [bytes.slice(0, 3), bytes.slice(3, 8), bytes.slice(8)], headers: [["content-type", "text/event-stream"]] });
    const response = await bridgeFetch("https://api.example/", { method: "GET" });
    expect(response.status).toBe(200);
    expect(response.url).toBe("https://final.example/");
    expect(response.headers.get("content-type")).toBe("text/event-stream");
    expect(await response.text()).toBe("Grüße, world");
    expect(calls[0].args.clientConfig).toMatchObject({ data: null });
    expect(commands(calls)).toEqual(["fetch", "fetch_send", "fetch_read_body"]);
  });

  it.each([204, 304, 101])("status %i has no body and reads none", async (status) => {
    const calls = fakeHost({ status });
    const response = await bridgeFetch("https://api.example/");
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(commands(calls)).toEqual(["fetch", "fetch_send"]);
  });

  it.each([
    ["a refused request", { fetchError: "url not allowed on the configured scope: https://x.example/" }, "url not allowed on the configured scope"],
    ["a failed read", { chunks: [encoder.encode("par")], readError: "error sending request for url (https://api.example/): reset" }, "error sending request"],
  ])("%s fails with the host's text", async (_name, reply, text) => {
    fakeHost(reply);
    await expect(bridgeFetch("https://api.example/").then((r) => r.text())).rejects.toThrow(text);
  });

  it("an already aborted signal sends nothing", async () => {
    const calls = fakeHost();
    await expect(bridgeFetch("https://api.example/", { signal: AbortSignal.abort() })).rejects.toThrow("Request cancelled");
    expect(calls).toEqual([]);
  });

  it("an abort while the body streams cancels the transfer and fails the body", async () => {
    const calls = fakeHost({ chunks: [encoder.encode("first")], open: true });
    const controller = new AbortController();
    const response = await bridgeFetch("https://api.example/", { signal: controller.signal });
    const reader = response.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("first");
    controller.abort();
    await expect(reader.read()).rejects.toThrow("Request cancelled");
    expect(calls.at(-1)).toEqual({ cmd: "plugin:http|fetch_cancel", args: { rid: 7 } });
  });

  it("cancelling the body cancels the transfer", async () => {
    const calls = fakeHost({ chunks: [encoder.encode("first")], open: true });
    const response = await bridgeFetch("https://api.example/");
    const reader = response.body!.getReader();
    await reader.read();
    await reader.cancel();
    expect(commands(calls).at(-1)).toBe("fetch_cancel");
  });
});
