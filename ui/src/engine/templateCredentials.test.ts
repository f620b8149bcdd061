import { describe, expect, it } from "vitest";
import { takeTemplateCredentials, takenCredentialsNotice } from "./templateCredentials";

const OPENAI_KEY = "sk-proj-Abc123def456GHI789jkl";
const ANTHROPIC_KEY = "sk-ant-api03-ZYXwvu987654";
const GOOGLE_KEY = "AIzaSyD-1234567890abcdefghijklmnop";

describe("credentials taken out of a pasted template", () => {
  it.each<[string, string, string, Record<string, string>]>([
    [
      "OpenAI's example with the key filled in",
      `curl https://api.openai.com/v1/chat/completions \\\n  -H "Content-Type: application/json" \\\n  -H "Authorization: Bearer ${OPENAI_KEY}" \\\n  -d '{"model": "{{MODEL}}", "messages": [{"role": "user", "content": "{{TEXT}}"}]}'`,
      `curl https://api.openai.com/v1/chat/completions \\\n  -H "Content-Type: application/json" \\\n  -H "Authorization: Bearer {{API_KEY}}" \\\n  -d '{"model": "{{MODEL}}", "messages": [{"role": "user", "content": "{{TEXT}}"}]}'`,
      { API_KEY: OPENAI_KEY },
    ],
    [
      "a lower-case header in single quotes",
      `curl http://127.0.0.1:8080/v1/chat/completions -H 'authorization:bearer local-secret-1' -d '{"q":"{{TEXT}}"}'`,
      `curl http://127.0.0.1:8080/v1/chat/completions -H 'authorization:bearer {{API_KEY}}' -d '{"q":"{{TEXT}}"}'`,
      { API_KEY: "local-secret-1" },
    ],
    [
      "Basic credentials",
      `curl https://llm.example.test/chat -H "Authorization: Basic dXNlcjpwYXNzd29yZA==" -d '{{TEXT}}'`,
      `curl https://llm.example.test/chat -H "Authorization: Basic {{API_KEY}}" -d '{{TEXT}}'`,
      { API_KEY: "dXNlcjpwYXNzd29yZA==" },
    ],
    [
      "Anthropic's x-api-key beside other headers",
      `curl https://api.anthropic.com/v1/messages -H "x-api-key: ${ANTHROPIC_KEY}" -H "anthropic-version: 2023-06-01" -d '{"m":"{{TEXT}}"}'`,
      `curl https://api.anthropic.com/v1/messages -H "x-api-key: {{API_KEY}}" -H "anthropic-version: 2023-06-01" -d '{"m":"{{TEXT}}"}'`,
      { API_KEY: ANTHROPIC_KEY },
    ],
    [
      "Azure's api-key",
      `curl "https://res.openai.azure.com/openai/v1/chat/completions" -H "api-key: 0123456789abcdef0123" -d '{"m":"{{TEXT}}"}'`,
      `curl "https://res.openai.azure.com/openai/v1/chat/completions" -H "api-key: {{API_KEY}}" -d '{"m":"{{TEXT}}"}'`,
      { API_KEY: "0123456789abcdef0123" },
    ],
    [
      "Gemini's header",
      `curl "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent" -H "x-goog-api-key: ${GOOGLE_KEY}" -d '{"t":"{{TEXT}}"}'`,
      `curl "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent" -H "x-goog-api-key: {{API_KEY}}" -d '{"t":"{{TEXT}}"}'`,
      { API_KEY: GOOGLE_KEY },
    ],
    [
      "Gemini's key in the query, after another parameter",
      `curl "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse&key=${GOOGLE_KEY}" -d '{"t":"{{TEXT}}"}'`,
      `curl "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse&key={{API_KEY}}" -d '{"t":"{{TEXT}}"}'`,
      { API_KEY: GOOGLE_KEY },
    ],
    [
      "Deepgram's Token scheme in a speech-to-text template",
      `curl https://api.deepgram.com/v1/listen -H "Authorization: Token 0a1b2c3d4e5f6a7b8c9d" --data-binary @{{AUDIO}}`,
      `curl https://api.deepgram.com/v1/listen -H "Authorization: Token {{API_KEY}}" --data-binary @{{AUDIO}}`,
      { API_KEY: "0a1b2c3d4e5f6a7b8c9d" },
    ],
    [
      "a second key beside a template that already uses API_KEY, the same key twice",
      `curl https://gw.example.test/v1/chat -H "Authorization: Bearer {{API_KEY}}" -H "x-api-key: gateway-key-42" -H "api-key: gateway-key-42" -d '{{TEXT}}'`,
      `curl https://gw.example.test/v1/chat -H "Authorization: Bearer {{API_KEY}}" -H "x-api-key: {{API_KEY_2}}" -H "api-key: {{API_KEY_2}}" -d '{{TEXT}}'`,
      { API_KEY_2: "gateway-key-42" },
    ],
    [
      "the key repeated outside the header",
      `curl https://llm.example.test/chat -H "Authorization: Bearer ${OPENAI_KEY}" -d '{"user":"${OPENAI_KEY}","q":"{{TEXT}}"}'`,
      `curl https://llm.example.test/chat -H "Authorization: Bearer {{API_KEY}}" -d '{"user":"{{API_KEY}}","q":"{{TEXT}}"}'`,
      { API_KEY: OPENAI_KEY },
    ],
  ])("%s", (_name, pasted, curl, secrets) => {
    const taken = takeTemplateCredentials(pasted);
    expect(taken).toEqual({ curl, secrets, placeholders: [] });
    for (const value of Object.values(secrets)) expect(taken.curl).not.toContain(value);
    expect(takenCredentialsNotice(taken)).toMatch(/^Moved the key out of the template into the on-device key store; the template now uses \{\{API_KEY/);
  });

  it.each([
    ["placeholders already", `curl https://api.openai.com/v1/chat/completions -H "Authorization: Bearer {{API_KEY}}" -d '{{TEXT}}'`],
    ["a placeholder with spaces", `curl https://x.example.test -H "x-api-key: {{ API_KEY }}" -d '{{TEXT}}'`],
    ["a key query on another host", `curl "https://search.example.test/find?key=abcdef123456" -d '{{TEXT}}'`],
    ["no authorisation at all", `curl http://127.0.0.1:11434/api/chat -d '{"model":"{{MODEL}}","messages":[{"role":"user","content":"{{TEXT}}"}]}'`],
    ["a header that only looks like one", `curl https://x.example.test -H "my-api-key-hint: visible" -d '{{TEXT}}'`],
  ])("leaves a template with %s as it is", (_name, template) => {
    expect(takeTemplateCredentials(template)).toEqual({ curl: template, secrets: {}, placeholders: [] });
    expect(takenCredentialsNotice(takeTemplateCredentials(template))).toBeNull();
  });

  it("turns the docs' shell variable into a placeholder that still needs its value", () => {
    const taken = takeTemplateCredentials(
      `curl https://api.openai.com/v1/chat/completions -H "Authorization: Bearer $OPENAI_API_KEY" -d '{{TEXT}}'`,
    );
    expect(taken).toEqual({
      curl: `curl https://api.openai.com/v1/chat/completions -H "Authorization: Bearer {{API_KEY}}" -d '{{TEXT}}'`,
      secrets: {},
      placeholders: ["API_KEY"],
    });
    expect(takenCredentialsNotice(taken)).toBe("The template now uses {{API_KEY}} where it named a shell variable: paste the key below.");
  });
});
