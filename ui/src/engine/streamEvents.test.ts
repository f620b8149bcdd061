import { describe, expect, it } from "vitest";
import { readPath, textOf } from "./responsePath";
import { deriveStreamPath, errorInfo, eventResult, wholeReplyText, type EventResult } from "./streamEvents";

describe("response paths", () => {
  const reply = { choices: [{ message: { Content: "hi" } }, { message: { content: "second" } }], "a.b": { 3: "three" } };
  it.each<[string, unknown]>([
    ["", reply],
    ["choices[0].message.content", "hi"],
    ["choices.1.message.content", "second"],
    ["choices[*].message.content", ["hi", "second"]],
    ["choices[5].message", undefined],
    ['["a.b"][3]', "three"],
    ["['a.b'].3", "three"],
    ["missing.deeper", undefined],
  ])("%j", (path, expected) => {
    expect(readPath(reply, path)).toEqual(expected);
  });

  it.each<[unknown, string | undefined]>([
    ["plain", "plain"],
    [null, undefined],
    [[{ type: "thinking", text: "hmm" }, { text: "A" }, { thought: true, text: "x" }, { text: "B" }], "AB"],
    [{ content: [{ type: "text", text: "nested" }] }, "nested"],
    [{ parts: [{ text: 1 }] }, undefined],
    [[[[[[[["too deep"]]]]]]], undefined],
  ])("textOf(%j)", (value, expected) => {
    expect(textOf(value)).toBe(expected);
  });
});

describe("eventResult", () => {
  it.each<[string, unknown, string | undefined, string, boolean, EventResult]>([
    ["a plain string", "piece", undefined, "", false, { text: "piece" }],
    ["a named error event", { message: "boom", type: "overloaded_error" }, "error", "", false, { error: { message: "boom", type: "overloaded_error" } }],
    ["Anthropic error", { type: "error", error: { type: "overloaded_error", message: "Overloaded" } }, undefined, "", false, {
      error: { message: "Overloaded", type: "overloaded_error" },
    }],
    ["OpenAI responses failure", { type: "response.failed", response: { error: { code: "server_error", message: "bad" } } }, undefined, "", false, {
      error: { message: "bad", code: "server_error" },
    }],
    ["an error beside no answer", { error: { error: { message: "quota", status: "RESOURCE_EXHAUSTED", code: 429 } } }, undefined, "", false, {
      error: { message: "quota", type: "RESOURCE_EXHAUSTED", code: 429 },
    }],
    ["a null error beside an answer", { error: null, choices: [{ delta: { content: "ok" } }] }, undefined, "", false, { text: "ok" }],
    ["a blocked prompt", { promptFeedback: { blockReason: "SAFETY" } }, undefined, "", false, {
      error: { message: "The request was blocked by the provider (SAFETY).", type: "blocked" },
    }],
    ["Anthropic text delta", { type: "content_block_delta", delta: { type: "text_delta", text: "Hi" } }, undefined, "", false, { text: "Hi" }],
    ["Anthropic stop", { type: "message_stop" }, undefined, "", true, { done: true }],
    ["Anthropic ping", { type: "ping" }, undefined, "", false, {}],
    ["OpenAI responses delta", { type: "response.output_text.delta", delta: "x" }, undefined, "", false, { text: "x" }],
    ["OpenAI responses completed", { type: "response.completed", response: {} }, undefined, "", true, { done: true }],
    ["OpenAI responses other", { type: "response.created", response: { output_text: "no" } }, undefined, "", false, {}],
    ["Cohere end", { type: "message-end" }, undefined, "", true, { done: true }],
    ["Cohere tool event", { type: "tool-call-start", delta: { text: "no" } }, undefined, "", false, {}],
    ["a path with a value", { out: { text: "p" }, done: true }, undefined, "out", false, { text: "p", done: true }],
    ["a path without a value falls through", { choices: [{ delta: { content: "d" } }] }, undefined, "nope", false, { text: "d" }],
    ["OpenAI role-only first event", { choices: [{ delta: { role: "assistant" } }] }, undefined, "choices[0].delta.content", false, {}],
    ["legacy completion text", { choices: [{ text: "t" }] }, undefined, "", false, { text: "t" }],
    ["a whole message before any text", { choices: [{ message: { content: "m" } }] }, undefined, "", false, { text: "m" }],
    ["a whole message after text", { choices: [{ message: { content: "m" } }] }, undefined, "", true, {}],
    ["Gemini parts", { candidates: [{ content: { parts: [{ text: "g1" }, { text: "g2" }] } }] }, undefined, "", false, { text: "g1g2" }],
    ["Ollama chat line", { message: { role: "assistant", content: "Hi" }, done: false }, undefined, "", false, { text: "Hi" }],
    ["Ollama last line", { message: { role: "assistant", content: "" }, done: true }, undefined, "", true, { done: true }],
    ["Cohere v2 delta", { delta: { message: { content: { text: "c" } } } }, undefined, "", false, { text: "c" }],
    ["Ollama generate", { response: "r", done: true }, undefined, "", false, { text: "r", done: true }],
    ["Cohere v1 text", { event_type: "text-generation", text: "v1" }, undefined, "", false, { text: "v1" }],
    ["Cohere v1 end", { event_type: "stream-end" }, undefined, "", true, { done: true }],
    ["a bare text before any other", { text: "bare" }, undefined, "", false, { text: "bare" }],
    ["a bare text after others", { text: "bare" }, undefined, "", true, {}],
    ["nothing known", { usage: {} }, undefined, "", false, {}],
  ])("%s", (_name, json, eventName, path, yielded, expected) => {
    expect(eventResult(json, eventName, path, yielded)).toEqual(expected);
  });

  it.each<[unknown, ReturnType<typeof errorInfo>]>([
    [42, { message: "The provider reported an error." }],
    [{ detail: "Not allowed" }, { message: "Not allowed" }],
    [{ error: "invalid_key" }, { message: "invalid_key" }],
    [{ unusual: true }, { message: '{"unusual":true}' }],
  ])("errorInfo(%j)", (value, expected) => {
    expect(errorInfo(value)).toEqual(expected);
  });
});

describe("whole replies and stream paths", () => {
  it.each<[unknown, string | undefined, string | undefined]>([
    [{ result: { answer: "own" }, text: "fallback" }, "result.answer", "own"],
    [{ choices: [{ message: { content: "openai" } }] }, "", "openai"],
    [{ choices: [{ message: { content: null } }], output: [{ content: [{ type: "output_text", text: "resp" }] }] }, undefined, "resp"],
    [[{ generated_text: "hf" }], undefined, "hf"],
    [{ data: { text: "deep" } }, "wrong.path", "deep"],
    [{ id: 1 }, "answer", undefined],
  ])("wholeReplyText(%j, %j)", (json, path, expected) => {
    expect(wholeReplyText(json, path)).toBe(expected);
  });

  it.each([
    [" choices[0].message.content ", "choices[0].delta.content"],
    ["content[0].text", "delta.text"],
    ["message.content[0].text", "delta.message.content.text"],
    ["choices[1].message.text", "choices[1].delta.text"],
    ["output.text", "output.text"],
  ])("deriveStreamPath(%j)", (path, expected) => {
    expect(deriveStreamPath(path)).toBe(expected);
  });
});
