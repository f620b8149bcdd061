import { describe, expect, it } from "vitest";
import {
  buildProviderRequest,
  buildSttRequest,
  MissingVariableError,
  parseJsonTemplate,
  TemplateImageError,
  TemplateValueError,
  userVariables,
  type ProviderRequestInput,
} from "./requestTemplate";

const ANTHROPIC = `curl https://api.anthropic.com/v1/messages \\
  -H "x-api-key: {{API_KEY}}" \\
  -H "content-type: application/json" \\
  -d '{"model": "{{MODEL}}", "max_tokens": 4096, "system": "{{SYSTEM_PROMPT}}",
       "messages": [{"role": "user", "content": [
         {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "{{IMAGE}}"}},
         {"type": "text", "text": "{{TEXT}}"}]}]}'`;

const OPENAI = `curl {{BASE}}/chat/completions -H "Authorization: Bearer {{API_KEY}}" -d '{
  "model": "{{MODEL}}",
  "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"},
    {"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"},
      {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,{{IMAGE}}"}}]}]}'`;

const GEMINI = `curl "https://g/v1beta/models/{{MODEL}}:generateContent?key={{API_KEY}}" -d '{
  "systemInstruction": {"parts": [{"text": "{{SYSTEM_PROMPT}}"}]},
  "contents": [{"role": "user", "parts": [{"inline_data": {"mime_type": "image/jpeg", "data": "{{IMAGE}}"}}, {"text": "{{TEXT}}"}]}]}'`;

const vars = { API_KEY: "k-123456", MODEL: "m1", BASE: "https://api.x.com/v1/" };
const HISTORY = [
  { role: "user" as const, content: "first" },
  { role: "assistant" as const, content: "reply" },
  { role: "user" as const, content: "  " },
];

function build(input: Partial<ProviderRequestInput> & { curl: string }) {
  return buildProviderRequest({ streaming: false, text: "hi", vars, ...input });
}
const bodyOf = (input: Partial<ProviderRequestInput> & { curl: string }) => JSON.parse(build(input).body as string);

describe("URL filling", () => {
  it.each<[string, string, Record<string, string>, string]>([
    ["empty lone variable drops its parameter; commas and colons stay", "curl 'https://h/x?key={{KEY}}&lang={{LANGUAGE}}'", { KEY: "a,b:c", LANGUAGE: "" }, "https://h/x?key=a,b:c"],
    ["base address ending in a slash", "curl {{BASE}}/chat", { BASE: "https://h/v1//" }, "https://h/v1/chat"],
    ["the text cannot add a parameter or a fragment", "curl 'https://h/s?q={{TEXT}}'", {}, "https://h/s?q=a%26admin%3D1%23x"],
    ["the text cannot add path segments", "curl 'https://h/s/{{TEXT}}:run'", {}, "https://h/s/a%26admin=1%23x:run"],
    ["a variable cannot move the host", "curl 'https://{{RES}}.example.com/v1'", { RES: "evil.com/x@y" }, "https://evil.com%2Fx%40y.example.com/v1"],
    ["a parameter name cannot add parameters", "curl 'https://h/s?{{EXTRA}}&a=1'", { EXTRA: "b=2&c" }, "https://h/s?b%3D2%26c&a=1"],
    ["trailing ? and & of the path are dropped", "curl '{{BASE}}?&'", { BASE: "https://h/p" }, "https://h/p"],
  ])("%s", (_label, curl, extra, url) => {
    expect(build({ curl, vars: extra, text: "a&admin=1#x" }).url).toBe(url);
  });

  it.each<[string, string, string, string]>([
    ["a Workers AI model id", "curl https://api.cloudflare.com/client/v4/accounts/acc1/ai/run/{{MODEL}}", "@cf/meta/llama-3-8b-instruct", "https://api.cloudflare.com/client/v4/accounts/acc1/ai/run/@cf/meta/llama-3-8b-instruct"],
    ["a tuned model before a method", "curl https://g/v1beta/models/{{MODEL}}:generateContent", "tunedModels/abc", "https://g/v1beta/models/tunedModels/abc:generateContent"],
    ["a router's model path", "curl https://router.example/models/{{MODEL}}/v1/chat/completions", "meta-llama/Llama-3-8B", "https://router.example/models/meta-llama/Llama-3-8B/v1/chat/completions"],
    ["a model path with a trailing slash before a slash", "curl https://h/m/{{MODEL}}/chat", " org/m// ", "https://h/m/org/m/chat"],
    ["?, #, % and spaces stay inside their segment", "curl https://h/m/{{MODEL}}/chat", "a b?c#d%e/f", "https://h/m/a%20b%3Fc%23d%25e/f/chat"],
    ["line breaks cannot end the request line", "curl https://h/m/{{MODEL}}", "m\r\nHost: evil", "https://h/m/m%0D%0AHost:%20evil"],
    ["dots inside a segment are plain text", "curl https://h/m/{{MODEL}}/x", "v1.5/..a", "https://h/m/v1.5/..a/x"],
    ["a query value keeps its slashes and stays one value", "curl 'https://h/run?model={{MODEL}}'", "org/m?x=1#y", "https://h/run?model=org/m%3Fx%3D1%23y"],
  ])("a model id in the path: %s", (_label, curl, model, url) => {
    expect(build({ curl, vars: { MODEL: model } }).url).toBe(url);
  });

  it.each([
    ["..", "curl https://h/d/{{MODEL}}/chat"],
    [".", "curl https://h/d/{{MODEL}}"],
    ["org/../../admin", "curl https://h/d/{{MODEL}}:run"],
    ["./m", "curl https://h/d/{{MODEL}}"],
    ["m/..", "curl https://h/d/{{MODEL}}/chat"],
    ["m/.", "curl https://h/d/{{MODEL}}"],
  ])("refuses %j, which would be a step of the path", (model, curl) => {
    expect(() => build({ curl, vars: { MODEL: model } })).toThrow(TemplateValueError);
  });

  it("keeps a conversation text within one segment, slashes included", () => {
    expect(build({ curl: "curl https://h/s/{{TEXT}}/x", text: "a/../b" }).url).toBe("https://h/s/a%2F..%2Fb/x");
  });

  it.each([
    [true, "https://g/v1beta/models/m1:streamGenerateContent?alt=sse&key=k-123456"],
    [false, "https://g/v1beta/models/m1:generateContent?key=k-123456"],
  ])("adjusts a Gemini URL for streaming %s", (streaming, url) => {
    expect(build({ curl: GEMINI.replace("?key", "?alt=json&key").replace("alt=json&", streaming ? "alt=json&" : ""), streaming }).url).toBe(url);
  });
});

describe("headers", () => {
  it("drops empty credentials, strips line breaks and fills a Basic user", () => {
    const request = build({
      curl: "curl https://h -H 'Authorization: Bearer {{API_KEY}}' -H 'X-Note: {{NOTE}}' -H 'X-Empty: {{EMPTY}}'",
      vars: { NOTE: "a\r\nX-Injected: 1", EMPTY: "" },
      optional: ["API_KEY", "EMPTY"],
    });
    expect(request.headers).toEqual({ "X-Note": "a X-Injected: 1" });
    const basic = build({ curl: "curl https://h -u '{{USER}}'", vars: { USER: "bob" } });
    expect(basic.headers.Authorization).toBe(`Basic ${btoa("bob:")}`);
  });

  it("reports every missing user variable at once, in order", () => {
    const run = () => build({ curl: "curl https://h/{{REGION}} -H 'k: {{API_KEY}}' -d '{\"m\": \"{{MODEL}}\"}'", vars: { MODEL: " " } });
    expect(run).toThrow(new MissingVariableError(["REGION", "API_KEY", "MODEL"]));
    expect(run).toThrow("Missing value for {{REGION}}, {{API_KEY}}, {{MODEL}}.");
  });

  it("lists user variables without the system's own", () => {
    expect(userVariables("{{TEXT}} {{ API_KEY }} {{model}} {{X1}} {{API_KEY}} {{AUDIO}}")).toEqual(["API_KEY", "X1"]);
  });
});

describe("chat bodies", () => {
  it("sends an image-less Anthropic turn as plain strings with alternating history roles", () => {
    const body = bodyOf({ curl: ANTHROPIC, history: HISTORY, systemPrompt: " Be brief. " });
    expect(body.messages).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "reply" },
      { role: "user", content: "hi" },
    ]);
    expect(body.system).toBe("Be brief.");
  });

  it("repeats image parts per image with each image's type", () => {
    const images = [
      { base64: "AAA", mime: "image/png" },
      { base64: "BBB", mime: "image/webp" },
    ];
    const anthropic = bodyOf({ curl: ANTHROPIC, images });
    expect(anthropic.messages[0].content).toEqual([
      { type: "image", source: { type: "base64", media_type: "image/png", data: "AAA" } },
      { type: "image", source: { type: "base64", media_type: "image/webp", data: "BBB" } },
      { type: "text", text: "hi" },
    ]);
    const openai = bodyOf({ curl: OPENAI, images: images.slice(0, 1) });
    expect(openai.messages[0].content[1]).toEqual({ type: "image_url", image_url: { url: "data:image/png;base64,AAA" } });
  });

  it("drops an empty system message and an empty system key when there is no prompt", () => {
    expect(bodyOf({ curl: OPENAI }).messages).toEqual([{ role: "user", content: "hi" }]);
    expect(bodyOf({ curl: ANTHROPIC })).not.toHaveProperty("system");
    expect(bodyOf({ curl: GEMINI })).not.toHaveProperty("systemInstruction");
  });

  it("gives Gemini history turns the role model", () => {
    const body = bodyOf({ curl: GEMINI, history: HISTORY });
    expect(body.contents.map((turn: { role: string; parts: unknown }) => [turn.role, turn.parts])).toEqual([
      ["user", [{ text: "first" }]],
      ["model", [{ text: "reply" }]],
      ["user", [{ text: "hi" }]],
    ]);
  });

  it.each<[string, string, unknown]>([
    ["no {{SYSTEM_PROMPT}}: the prompt goes before the text", '{"messages": [{"role": "user", "content": "{{TEXT}}"}]}', { messages: [{ role: "user", content: "first" }, { role: "assistant", content: "reply" }, { role: "user", content: "P\n\n---\n\nhi" }] }],
    ["text outside a list: history flattened", '{"prompt": "{{TEXT}}"}', { prompt: "User: first\n\nAssistant: reply\n\nUser: P\n\n---\n\nhi" }],
    ["a list without {{TEXT}}: turns appended", '{"system": "{{SYSTEM_PROMPT}}", "messages": []}', { system: "P", messages: [{ role: "user", content: "first" }, { role: "assistant", content: "reply" }, { role: "user", content: "hi" }] }],
    ["USER/CHATBOT roles", '{"chat_history": [{"role": "USER", "message": "{{TEXT}}"}], "preamble": "{{SYSTEM_PROMPT}}"}', { preamble: "P", chat_history: [{ role: "USER", message: "first" }, { role: "CHATBOT", message: "reply" }, { role: "USER", message: "hi" }] }],
  ])("%s", (_label, json, expected) => {
    expect(bodyOf({ curl: `curl https://h/x -d '${json}'`, history: HISTORY, systemPrompt: "P" })).toEqual(expected);
  });

  it.each<[string, string, unknown]>([
    ["a number", "1024", 1024],
    ["blank", "", null],
    ["not JSON", "abc", "abc"],
  ])("writes an unquoted user variable holding %s as a typed value", (_label, value, expected) => {
    expect(bodyOf({ curl: `curl https://h -d '{"max_tokens": {{MAX_TOKENS}}, "t": "{{TEXT}}"}'`, vars: { MAX_TOKENS: value }, optional: ["MAX_TOKENS"] }).max_tokens).toBe(expected);
  });

  it("keeps the user's text a string wherever the template puts it", () => {
    const text = 'x"}, "admin": true, "y": {"z": "{{API_KEY}}\u0001';
    const body = bodyOf({ curl: `curl https://h -d '{"raw": {{TEXT}}, "messages": [{"role": "user", "content": "{{TEXT}}"}]}'`, text });
    expect(body).toEqual({ raw: text.replace("\u0001", ""), messages: [{ role: "user", content: text.replace("\u0001", "") }] });
  });

  it("refuses images that the template has no place for", () => {
    const images = [{ base64: "A", mime: "image/png" }];
    for (const curl of [
      `curl https://h -d '{"messages": [{"role": "user", "content": "{{TEXT}}"}]}'`,
      `curl https://h -d '{"messages": []}'`,
      "curl https://h -d 'q={{TEXT}}'",
      "curl https://h",
    ]) {
      expect(() => build({ curl, images })).toThrow(TemplateImageError);
    }
  });

  it.each<[string, string, boolean, boolean | undefined]>([
    ["streaming chat URL gets stream true", "https://h/v1/chat/completions", true, true],
    ["non-streaming Ollama gets stream false", "http://localhost:11434/api/chat", false, false],
    ["non-streaming chat URL gets no flag", "https://h/v1/chat/completions", false, undefined],
  ])("%s", (_label, url, streaming, stream) => {
    expect(bodyOf({ curl: `curl ${url} -d '{"prompt": "{{TEXT}}"}'`, streaming }).stream).toBe(stream);
  });

  it("sets an existing stream key of any case", () => {
    expect(bodyOf({ curl: `curl https://h -d '{"Stream": false, "p": "{{TEXT}}"}'`, streaming: true })).toEqual({ Stream: true, p: "hi" });
  });
});

describe("other bodies", () => {
  it("encodes values in a form-style body and in -G data", () => {
    const text = "a&n=2 +";
    expect(build({ curl: "curl https://h -d 'q={{TEXT}}&n=1'", text }).body).toBe("q=a%26n%3D2%20%2B&n=1");
    const get = build({ curl: "curl -G 'https://h/s?x=1' -d 'q={{TEXT}}'", text });
    expect([get.url, get.body]).toEqual(["https://h/s?x=1&q=a%26n%3D2%20%2B", undefined]);
    const xml = build({ curl: "curl https://h -H 'Content-Type: application/xml' -d '<q>{{TEXT}}</q>'", text: "</q><x>" });
    expect(xml.body).toBe("<q>&lt;/q&gt;&lt;x&gt;</q>");
  });

  it("fills form fields and leaves out empty ones", () => {
    const request = build({ curl: "curl https://h -H 'Content-Type: x' -F 'prompt={{TEXT}}' -F 'note={{NOTE}}'", vars: { NOTE: "" }, optional: ["NOTE"] });
    const form = request.body as FormData;
    expect([...form.entries()]).toEqual([["prompt", "hi"]]);
    expect(request.headers).toEqual({});
  });

  it("parses JSON templates with unquoted placeholders", () => {
    expect(parseJsonTemplate('{"n": {{N}}, "t": {{TEXT}}, "s": "{{N}}"}')).toEqual({ n: "\0LUMERAY_RAW:N", t: "{{TEXT}}", s: "{{N}}" });
    expect(() => parseJsonTemplate('{"a": }')).toThrow(SyntaxError);
  });
});

describe("speech-to-text requests", () => {
  const audio = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/webm" });
  const stt = (curl: string, extra: Record<string, string> = {}) =>
    buildSttRequest({ curl, vars: { API_KEY: "key-1", ...extra }, audio, audioBase64: () => "QUJD" });

  it("omits an empty language from a JSON body", async () => {
    const request = await stt(`curl https://h -H 'k: {{API_KEY}}' -d '{"audio": "{{AUDIO}}", "language": "{{LANGUAGE}}", "o": {"language_code": ""}}'`, { LANGUAGE: "" });
    expect(JSON.parse(request.body as string)).toEqual({ audio: "QUJD", o: {} });
    expect(request.headers).toEqual({ k: "key-1", "Content-Type": "application/json" });
  });

  it("puts the recording into its form field and drops the rest", async () => {
    const request = await stt(
      "curl https://h -F 'file=@{{AUDIO}};type=audio/wav' -F 'other=@x.txt' -F 'lang={{LANGUAGE}}' -F 'model=scribe' -H 'Content-Type: multipart/form-data'",
      { LANGUAGE: "" },
    );
    const form = request.body as FormData;
    const file = form.get("file") as File;
    expect([file.name, file.type, file.size]).toEqual(["audio.wav", "audio/wav", 3]);
    expect([...form.keys()]).toEqual(["file", "model"]);
    expect(request.headers).toEqual({});
  });

  it.each([
    ["curl https://h --data-binary @{{AUDIO}}", "audio/webm"],
    ["curl https://h -H 'Content-Type: audio/ogg' -d '{{AUDIO}}'", "audio/ogg"],
  ])("sends the recording itself for %s", async (curl, type) => {
    const request = await stt(curl);
    expect(request.body).toBe(audio);
    expect(request.headers["Content-Type"]).toBe(type);
  });

  it.each([
    ["curl https://h -F 'file=@a.wav'", "The STT template has no {{AUDIO}} form field."],
    ["curl https://h -d '{}'", "The STT template has no {{AUDIO}} placeholder."],
  ])("refuses %s", async (curl, message) => {
    await expect(stt(curl)).rejects.toThrow(message);
  });
});
