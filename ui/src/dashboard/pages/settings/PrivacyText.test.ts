import { describe, expect, it } from "vitest";
import type { RoutingSettings } from "../../../engine/modelChoice";
import { privacyText } from "./PrivacyText";

const NONE: RoutingSettings = { activeModel: null, utilityModel: null, cli: { connected: null, models: {} }, providers: [] };
const OPENAI = {
  id: "p1",
  name: "OpenAI",
  curl: "curl https://api.openai.com/v1/chat/completions -H 'Authorization: Bearer {{API_KEY}}' -d '{\"model\":\"{{MODEL}}\"}'",
  models: ["gpt-4o"],
};

describe("privacyText", () => {
  it.each([
    ["the shipped edition names the Sorvanta service", "consumer", { ...NONE, providers: [OPENAI] }, "der Sorvanta-Dienst Ihre Anfrage"],
    ["the dev edition names the chosen provider", "dev", { ...NONE, providers: [OPENAI] }, "der gewählte Anbieter („OpenAI“) Ihre Anfrage"],
    ["the dev edition names a connected AI tool", "dev", { ...NONE, cli: { connected: "claude-code", models: {} } }, "der gewählte Anbieter („Claude Code“)"],
    ["the dev edition without a set-up points to it", "dev", NONE, "der Anbieter, den Sie im Dev space einrichten, Ihre Anfrage"],
  ] as const)("%s", (_case, edition, settings, says) => {
    const text = privacyText(edition, settings as RoutingSettings);
    expect(text).toContain(says);
    if (edition === "dev") expect(text).not.toContain("Sorvanta");
  });
});
