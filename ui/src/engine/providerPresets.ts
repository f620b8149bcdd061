// The ready-made HTTP AI providers and the curl templates generated from them.

export type ProviderFamily = "openai-compatible" | "anthropic" | "gemini" | "ollama";
export type ProviderAuth = "bearer" | "api-key" | "none";

export interface ProviderPreset {
  id: string;
  name: string;
  family: ProviderFamily;
  baseUrl: string;
  baseUrlEditable: boolean;
  needsApiKey: boolean;
  exampleModels: string[];
  supportsImages: boolean;
  /** The vendor's key page or documentation. */
  docsUrl?: string;
  /** How an OpenAI-compatible service takes its key. */
  auth?: ProviderAuth;
}

/** A catalogue row as the set-up screens see it. */
export type AiPresetInfo = Omit<ProviderPreset, "auth">;

type Row = [
  id: string,
  name: string,
  family: ProviderFamily,
  baseUrl: string,
  editable: boolean,
  key: boolean,
  images: boolean,
  auth: ProviderAuth | undefined,
  models: string[],
  docsUrl: string | undefined,
];

const OAI = "openai-compatible" as const;

const ROWS: readonly Row[] = [
  ["openai", "OpenAI", OAI, "https://api.openai.com/v1", false, true, true, "bearer", ["gpt-5.2", "gpt-5.2-mini", "gpt-4o", "o4-mini"], "https://platform.openai.com/api-keys"],
  ["anthropic", "Anthropic", "anthropic", "https://api.anthropic.com/v1", false, true, true, undefined, ["claude-sonnet-4-5", "claude-opus-4-6", "claude-haiku-4-5"], "https://console.anthropic.com/settings/keys"],
  ["gemini", "Google Gemini", "gemini", "https://generativelanguage.googleapis.com/v1beta", false, true, true, undefined, ["gemini-2.5-flash", "gemini-2.5-pro", "gemini-3-pro-preview"], "https://aistudio.google.com/app/apikey"],
  ["ollama", "Ollama", "ollama", "http://127.0.0.1:11434", true, false, true, undefined, ["llama3.2", "gemma3", "qwen3", "deepseek-r1"], "https://ollama.com/download"],
  ["anthropic-openai", "Anthropic (OpenAI-compatible)", OAI, "https://api.anthropic.com/v1", false, true, true, "bearer", ["claude-sonnet-4-5", "claude-opus-4-6", "claude-haiku-4-5"], "https://docs.anthropic.com/en/api/openai-sdk"],
  ["google-ai-studio", "Google AI Studio (OpenAI-compatible)", OAI, "https://generativelanguage.googleapis.com/v1beta/openai", false, true, true, "bearer", ["gemini-3-pro", "gemini-3-flash", "gemini-2.5-flash"], "https://ai.google.dev/gemini-api/docs/openai"],
  ["openrouter", "OpenRouter", OAI, "https://openrouter.ai/api/v1", false, true, true, "bearer", ["openai/gpt-5.2", "anthropic/claude-sonnet-4-5", "google/gemini-2.5-flash"], "https://openrouter.ai/keys"],
  ["groq", "Groq", OAI, "https://api.groq.com/openai/v1", false, true, true, "bearer", ["meta-llama/llama-4-maverick-17b-128e-instruct", "qwen/qwen3-32b", "llama-3.3-70b-versatile", "openai/gpt-oss-120b"], "https://console.groq.com/keys"],
  ["mistral", "Mistral", OAI, "https://api.mistral.ai/v1", false, true, true, "bearer", ["mistral-large-latest", "magistral-medium-latest", "mistral-small-latest"], "https://console.mistral.ai/api-keys"],
  ["deepseek", "DeepSeek", OAI, "https://api.deepseek.com/v1", false, true, false, "bearer", ["deepseek-chat", "deepseek-reasoner"], "https://platform.deepseek.com/api_keys"],
  ["xai", "xAI", OAI, "https://api.x.ai/v1", false, true, true, "bearer", ["grok-4.20", "grok-4.3", "grok-3-mini"], "https://console.x.ai"],
  ["together", "Together AI", OAI, "https://api.together.xyz/v1", false, true, true, "bearer", ["meta-llama/Llama-4-Maverick-17B-128E-Instruct-FP8", "Qwen/Qwen3-235B-A22B-Instruct-2507-tput", "deepseek-ai/DeepSeek-V3"], "https://api.together.ai/settings/api-keys"],
  ["fireworks", "Fireworks AI", OAI, "https://api.fireworks.ai/inference/v1", false, true, true, "bearer", ["accounts/fireworks/models/llama4-maverick-instruct-basic", "accounts/fireworks/models/deepseek-v3", "accounts/fireworks/models/qwen3-235b-a22b"], "https://fireworks.ai/account/api-keys"],
  ["perplexity", "Perplexity", OAI, "https://api.perplexity.ai", false, true, true, "bearer", ["sonar-pro", "sonar", "sonar-reasoning-pro"], "https://www.perplexity.ai/settings/api"],
  ["azure-openai", "Azure OpenAI", OAI, "https://YOUR-RESOURCE.openai.azure.com/openai/v1", true, true, true, "api-key", ["gpt-5.2", "gpt-4o", "o4-mini"], "https://learn.microsoft.com/azure/ai-services/openai/"],
  ["cohere", "Cohere", OAI, "https://api.cohere.ai/compatibility/v1", false, true, false, "bearer", ["command-a-03-2025", "command-r-plus"], "https://dashboard.cohere.com/api-keys"],
  ["ollama-openai", "Ollama (OpenAI-compatible server)", OAI, "http://localhost:11434/v1", true, false, true, "none", ["llama4", "qwen3", "gemma3", "deepseek-r1"], undefined],
  ["lmstudio", "LM Studio", OAI, "http://localhost:1234/v1", true, false, true, "none", ["qwen3-14b", "gemma-3-27b", "llama-4-scout"], "https://lmstudio.ai/docs/app/api"],
  ["cerebras", "Cerebras", OAI, "https://api.cerebras.ai/v1", false, true, false, "bearer", ["llama-3.3-70b", "qwen-3-32b", "gpt-oss-120b"], "https://cloud.cerebras.ai"],
  ["deepinfra", "DeepInfra", OAI, "https://api.deepinfra.com/v1/openai", false, true, true, "bearer", ["meta-llama/Llama-4-Maverick-17B-128E-Instruct-FP8", "deepseek-ai/DeepSeek-V3", "Qwen/Qwen3-235B-A22B"], "https://deepinfra.com/dash/api_keys"],
  ["novita", "Novita", OAI, "https://api.novita.ai/v3/openai", false, true, true, "bearer", ["deepseek/deepseek-v3-0324", "meta-llama/llama-4-maverick-17b-128e-instruct-fp8", "qwen/qwen3-235b-a22b-fp8"], "https://novita.ai/settings/key-management"],
  ["moonshot", "Moonshot (Kimi)", OAI, "https://api.moonshot.ai/v1", false, true, false, "bearer", ["kimi-k2-thinking", "kimi-k2-0905-preview"], "https://platform.moonshot.ai/console/api-keys"],
  ["alibaba", "Alibaba (Qwen)", OAI, "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", false, true, false, "bearer", ["qwen3-max", "qwen-plus", "qwen3-coder-plus"], "https://www.alibabacloud.com/help/en/model-studio/get-api-key"],
  ["zai", "Z.ai (GLM)", OAI, "https://api.z.ai/api/paas/v4", false, true, false, "bearer", ["glm-5.2", "glm-4.7"], "https://z.ai/manage-apikey/apikey-list"],
  ["nvidia", "NVIDIA NIM", OAI, "https://integrate.api.nvidia.com/v1", false, true, true, "bearer", ["meta/llama-4-maverick-17b-128e-instruct", "deepseek-ai/deepseek-r1", "nvidia/llama-3.3-nemotron-super-49b-v1"], "https://build.nvidia.com"],
  ["hyperbolic", "Hyperbolic", OAI, "https://api.hyperbolic.xyz/v1", false, true, false, "bearer", ["meta-llama/Llama-3.3-70B-Instruct", "deepseek-ai/DeepSeek-V3", "Qwen/Qwen3-235B-A22B"], "https://app.hyperbolic.xyz/settings"],
];

export const PROVIDER_PRESETS: readonly ProviderPreset[] = Object.freeze(
  ROWS.map(([id, name, family, baseUrl, baseUrlEditable, needsApiKey, supportsImages, auth, exampleModels, docsUrl]) => {
    const preset: ProviderPreset = { id, name, family, baseUrl, baseUrlEditable, needsApiKey, exampleModels, supportsImages };
    if (docsUrl) preset.docsUrl = docsUrl;
    if (auth) preset.auth = auth;
    return Object.freeze(preset);
  }),
);

/** The catalogue without the auth column. */
export const AI_PRESETS: readonly AiPresetInfo[] = Object.freeze(
  PROVIDER_PRESETS.map(({ auth: _auth, ...info }) => Object.freeze(info)),
);

export function findProviderPreset(id: string): ProviderPreset | undefined {
  return PROVIDER_PRESETS.find((preset) => preset.id === id);
}

// ---------------------------------------------------------------------------------------------
// Templates

/** A body for a single-quoted shell word: each ' written as '\''. */
function shellSingleQuoted(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

export interface CurlParts {
  /** The URL as written on the first line (quote it yourself where wanted). */
  url: string;
  /** Options between the URL and the body, one per line, as written. */
  options?: string[];
  headers?: string[];
  json?: unknown;
}

/** A curl template laid out one option per line, continued with " \" and two spaces of indent. */
export function curlTemplate({ url, options = [], headers = [], json }: CurlParts): string {
  const lines = [`curl ${url}`, ...headers.map((header) => `-H "${header}"`), ...options];
  if (json !== undefined) lines.push(`-d ${shellSingleQuoted(JSON.stringify(json, null, 2))}`);
  return lines.map((line, i) => (i === 0 ? line : `  ${line}`)).join(" \\\n");
}

export interface PresetTemplate {
  curl: string;
  responseContentPath: string;
  streamContentPath: string;
  modelsUrl: string;
  supportsImages: boolean;
}

/** The base address as used in templates: trimmed, without trailing slashes. */
export function normaliseBaseUrl(base: string): string {
  return base.trim().replace(/\/+$/, "");
}

/** The template and paths of a preset for a base address. */
export function presetTemplate(preset: ProviderPreset, baseUrl: string): PresetTemplate {
  const base = normaliseBaseUrl(baseUrl);
  switch (preset.family) {
    case "anthropic":
      return {
        curl: curlTemplate({
          url: `${base}/messages`,
          headers: [
            "x-api-key: {{API_KEY}}",
            "anthropic-version: 2023-06-01",
            "anthropic-dangerous-direct-browser-access: true",
            "content-type: application/json",
          ],
          json: {
            model: "{{MODEL}}",
            max_tokens: 4096,
            system: "{{SYSTEM_PROMPT}}",
            messages: [
              {
                role: "user",
                content: [
                  { type: "image", source: { type: "base64", media_type: "image/jpeg", data: "{{IMAGE}}" } },
                  { type: "text", text: "{{TEXT}}" },
                ],
              },
            ],
          },
        }),
        responseContentPath: "content",
        streamContentPath: "delta.text",
        modelsUrl: `${base}/models`,
        supportsImages: true,
      };
    case "gemini":
      return {
        curl: curlTemplate({
          url: `"${base}/models/{{MODEL}}:generateContent"`,
          headers: ["x-goog-api-key: {{API_KEY}}", "Content-Type: application/json"],
          json: {
            systemInstruction: { parts: [{ text: "{{SYSTEM_PROMPT}}" }] },
            contents: [
              { role: "user", parts: [{ inline_data: { mime_type: "image/jpeg", data: "{{IMAGE}}" } }, { text: "{{TEXT}}" }] },
            ],
          },
        }),
        responseContentPath: "candidates[0].content.parts",
        streamContentPath: "candidates[0].content.parts",
        modelsUrl: `${base}/models`,
        supportsImages: true,
      };
    case "ollama":
      return {
        curl: curlTemplate({
          url: `${base}/api/chat`,
          headers: ["Content-Type: application/json"],
          json: {
            model: "{{MODEL}}",
            messages: [
              { role: "system", content: "{{SYSTEM_PROMPT}}" },
              { role: "user", content: "{{TEXT}}", images: ["{{IMAGE}}"] },
            ],
            stream: true,
          },
        }),
        responseContentPath: "message.content",
        streamContentPath: "message.content",
        modelsUrl: `${base}/api/tags`,
        supportsImages: true,
      };
    case "openai-compatible": {
      const headers = ["Content-Type: application/json"];
      if (preset.auth === "api-key") headers.push("api-key: {{API_KEY}}");
      else if (preset.auth !== "none" && preset.needsApiKey) headers.push("Authorization: Bearer {{API_KEY}}");
      const content = preset.supportsImages
        ? [
            { type: "text", text: "{{TEXT}}" },
            { type: "image_url", image_url: { url: "data:image/jpeg;base64,{{IMAGE}}" } },
          ]
        : "{{TEXT}}";
      return {
        curl: curlTemplate({
          url: `${base}/chat/completions`,
          headers,
          json: {
            model: "{{MODEL}}",
            messages: [
              { role: "system", content: "{{SYSTEM_PROMPT}}" },
              { role: "user", content },
            ],
          },
        }),
        responseContentPath: "choices[0].message.content",
        streamContentPath: "choices[0].delta.content",
        modelsUrl: `${base}/models`,
        supportsImages: preset.supportsImages,
      };
    }
  }
}
