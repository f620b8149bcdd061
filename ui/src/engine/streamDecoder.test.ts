import { describe, expect, it } from "vitest";
import { StreamDecoder, type DecodedEvent, type DecoderMode } from "./streamDecoder";

function decode(mode: DecoderMode, chunks: string[]): DecodedEvent[] {
  const decoder = new StreamDecoder(mode);
  return [...chunks.flatMap((c) => decoder.push(c)), ...decoder.end()];
}

/** Every way of cutting the text in two decodes the same as the whole. */
function expectSplitInvariant(mode: DecoderMode, text: string): DecodedEvent[] {
  const whole = decode(mode, [text]);
  for (let i = 1; i < text.length; i++) expect(decode(mode, [text.slice(0, i), text.slice(i)])).toEqual(whole);
  return whole;
}

describe("StreamDecoder, server-sent events", () => {
  it("decodes the same however the stream is split, CR LF pairs and data lines included", () => {
    const text = 'event: delta\r\ndata: {"a":1}\r\n\r\n: comment\r\ndata: {"b":\r\ndata: 2}\r\n\r\ndata: [DONE]\r\n\r\n';
    expect(expectSplitInvariant("sse", text)).toEqual([
      { json: { a: 1 }, event: "delta" },
      { json: { b: 2 } },
      { json: null, done: true },
    ]);
  });

  it.each<[string, string, DecodedEvent[]]>([
    ["CR alone ends lines", 'data: {"x":1}\r\rdata:"y"\r\r', [{ json: { x: 1 } }, { json: "y" }]],
    ["a last event without its blank line is dispatched at the end", 'data: {"x":1}', [{ json: { x: 1 } }]],
    ["an event name without data is an event of its own, and the name is reset", "event: done\n\ndata: hi\n\n", [
      { json: null, event: "done" },
      { json: "hi" },
    ]],
    ["lines of JSON in one event give one event each", 'data: {"a":1}\ndata: {"a":2}\ndata: [DONE]\n\n', [
      { json: { a: 1 } },
      { json: { a: 2 } },
      { json: null, done: true },
    ]],
    ["plain text keeps its leading space", "data: Hello\n\ndata:  world\n\n", [{ json: "Hello" }, { json: " world" }]],
    ["broken JSON is dropped", 'data: {"a":\n\ndata: [1,\n\n', []],
    ["empty data and unknown fields are skipped", "retry: 10\nid: 4\ndata:\n\n", []],
  ])("%s", (_name, text, expected) => {
    expect(decode("sse", [text])).toEqual(expected);
  });
});

describe("StreamDecoder, JSON", () => {
  it("yields each outermost object of NDJSON, arrays and concatenations, split anywhere", () => {
    const text = '{"m":{"content":"a}{"}}\n[{"n":1},{"n":"\\"}"}]{"bad":}';
    expect(expectSplitInvariant("json", text)).toEqual([
      { json: { m: { content: "a}{" } } },
      { json: { n: 1 } },
      { json: { n: '"}' } },
      { json: null },
    ]);
  });

  it.each<[string, string[], DecodedEvent[]]>([
    ["auto picks JSON after leading white space", ["  ", '\n{"a":1}'], [{ json: { a: 1 } }]],
    ["auto picks server-sent events otherwise", ["da", 'ta: {"a":1}\n\n'], [{ json: { a: 1 } }]],
  ])("%s", (_name, chunks, expected) => {
    expect(decode("auto", chunks)).toEqual(expected);
  });
});
