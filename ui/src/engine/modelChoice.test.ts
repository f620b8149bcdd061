import { describe, expect, it } from "vitest";
import type { ModelRef } from "../settings/record";
import { chooseModel, isModelUsable, modelDisplayName, modelTakesImages, recapProvenance, type RoutingSettings } from "./modelChoice";

const WITH_MODEL = 'curl https://api.acme.example/v1/chat -d \'{"model": "{{ MODEL }}", "messages": [{"role": "user", "content": "{{TEXT}}"}]}\'';
const FIXED_MODEL = "curl https://api.acme.example/v1/chat -d '{\"prompt\": \"{{TEXT}}\", \"image\": \"{{IMAGE}}\"}'";

const providers = {
  listed: { id: "listed", name: "Listed", curl: WITH_MODEL, models: ["m1", "m2"], supportsImages: true },
  unlisted: { id: "unlisted", name: "Unlisted", curl: WITH_MODEL, models: [], supportsImages: true },
  fixed: { id: "fixed", name: "Fixed", curl: FIXED_MODEL, models: [], supportsImages: true },
  blind: { id: "blind", name: "Blind", curl: FIXED_MODEL, models: [], supportsImages: false },
};

function settings(patch: Partial<RoutingSettings> = {}): RoutingSettings {
  return { activeModel: null, utilityModel: null, cli: { connected: null, models: {} }, providers: [], ...patch };
}

const managed = (route: "answer" | "utility"): ModelRef => ({ kind: "managed", route });
const provider = (providerId: string, model = ""): ModelRef => ({ kind: "provider", providerId, model });
const cli = (tool: Extract<ModelRef, { kind: "cli" }>["tool"], model = ""): ModelRef => ({ kind: "cli", tool, model });

describe("usable model references", () => {
  const s = settings({ providers: [providers.listed, providers.unlisted, providers.fixed], cli: { connected: "codex", models: {} } });
  it.each<[string, ModelRef | null, boolean]>([
    ["absent", null, false],
    ["managed", managed("utility"), true],
    ["custom tool, never connected", cli("custom"), true],
    ["the connected tool", cli("codex"), true],
    ["a tool that is no longer connected", cli("claude-code", "opus"), false],
    ["a provider with listed models and no model", provider("listed"), true],
    ["a provider with {{MODEL}}, no models, no model", provider("unlisted"), false],
    ["the same with a model", provider("unlisted", "x"), true],
    ["a template without {{MODEL}}", provider("fixed"), true],
    ["a removed provider", provider("gone", "x"), false],
  ])("%s", (_name, ref, usable) => {
    expect(isModelUsable(ref, s)).toBe(usable);
  });

  it("needs a model for Ollama even when it is connected", () => {
    const s = settings({ cli: { connected: "ollama", models: {} } });
    expect(isModelUsable(cli("ollama"), s)).toBe(false);
    expect(isModelUsable(cli("ollama", "llama3.2"), s)).toBe(true);
  });
});

describe("choosing the model", () => {
  it.each<[string, "answer" | "utility", Partial<RoutingSettings>, ModelRef]>([
    ["a stored managed route is replaced by the purpose", "answer", { activeModel: managed("utility") }, managed("answer")],
    ["the usable utility model is taken as stored", "utility", { utilityModel: managed("answer"), activeModel: cli("custom") }, managed("answer")],
    ["the utility model is not used for answers", "answer", { utilityModel: cli("custom"), activeModel: null }, managed("answer")],
    ["an unusable utility model falls to the active one", "utility", { utilityModel: provider("gone"), activeModel: cli("custom", "x") }, cli("custom", "x")],
    [
      "an active tool that is no longer connected falls to the connected one with its chosen model",
      "answer",
      { activeModel: cli("claude-code"), cli: { connected: "gemini-cli", models: { "gemini-cli": "gemini-2.5-pro" } } },
      cli("gemini-cli", "gemini-2.5-pro"),
    ],
    [
      "connected Ollama without a model falls through to the providers",
      "answer",
      { cli: { connected: "ollama", models: {} }, providers: [providers.unlisted, providers.listed] },
      provider("listed", "m1"),
    ],
    ["a template without {{MODEL}} gets the empty model", "utility", { providers: [providers.unlisted, providers.fixed] }, provider("fixed")],
    ["nothing else fits: the managed service", "utility", { cli: { connected: "ollama", models: {} }, providers: [providers.unlisted] }, managed("utility")],
  ])("%s", (_name, purpose, patch, expected) => {
    expect(chooseModel(purpose, settings(patch))).toEqual(expected);
  });
});

describe("labels, images and provenance", () => {
  const s = settings({ providers: [providers.listed, providers.fixed, providers.blind] });
  it.each<[ModelRef, string]>([
    [managed("utility"), "Sorvanta"],
    [cli("ollama", "llama3.2:latest"), "Ollama · llama3.2"],
    [cli("custom"), "Custom CLI · default"],
    [provider("listed", "m2"), "Listed · m2"],
    [provider("fixed"), "Fixed"],
    [provider("gone", "gpt"), "Removed provider · gpt"],
  ])("describes %j as %s", (ref, label) => {
    expect(modelDisplayName(ref, s)).toBe(label);
  });

  it.each<[ModelRef, boolean]>([
    [managed("answer"), true],
    [cli("codex"), true],
    [cli("ollama", "llava:latest"), true],
    [cli("ollama", "gemma3n"), false],
    [provider("fixed"), true],
    [provider("blind"), false],
    [provider("listed"), false], // no {{IMAGE}} in its template
    [provider("gone"), false],
  ])("images for %j: %s", (ref, takes) => {
    expect(modelTakesImages(ref, s)).toBe(takes);
  });

  it.each<[ModelRef, object]>([
    [managed("utility"), { providerId: "lumeray", model: "utility" }],
    [provider("p", ""), { providerId: "p" }],
    [cli("codex", "gpt-5.1"), { providerId: "cli:codex", model: "gpt-5.1" }],
  ])("recap provenance of %j", (ref, provenance) => {
    expect(recapProvenance(ref)).toEqual(provenance);
  });
});
