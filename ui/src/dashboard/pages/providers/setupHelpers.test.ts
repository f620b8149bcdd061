import { beforeEach, describe, expect, it } from "vitest";
import type { ModelRef, Settings } from "../../../settings/record";
import { getSettings, resetSettings, updateSettings } from "../../../settings/settingsStore";
import {
  connectCli,
  exactRef,
  removeProvider,
  removeSttProvider,
  replaceProvider,
  setupError,
  userVariableNames,
} from "./setupHelpers";
import { EngineError } from "../../../engine/errors";

const provider = (id: string, models: string[]) => ({ id, name: id, models });
const onP1 = (model: string): ModelRef => ({ kind: "provider", providerId: "p1", model });
// The record's default answer model is a managed one: set choices as whole values.
const set = (patch: Partial<Settings>) =>
  updateSettings({
    ...patch,
    ...("activeModel" in patch ? { activeModel: exactRef(patch.activeModel ?? null) } : {}),
    ...("utilityModel" in patch ? { utilityModel: exactRef(patch.utilityModel ?? null) } : {}),
  });

beforeEach(() => {
  resetSettings(["providers", "sttProviders", "activeSttProviderId", "activeModel", "utilityModel", "cli"]);
});

describe("settings changes of the set-up page", () => {
  it("connecting Ollama without a model keeps a provider as the answer model", () => {
    set({ activeModel: onP1("m1"), utilityModel: { kind: "cli", tool: "codex", model: "" } });
    updateSettings(connectCli(getSettings(), "ollama"));
    expect(getSettings().cli.connected).toBe("ollama");
    expect(getSettings().activeModel).toEqual(onP1("m1"));
    expect(getSettings().utilityModel).toBeNull();
  });

  it("replaces a managed answer model by a tool without keeping its keys", () => {
    updateSettings({ activeModel: { kind: "managed", route: "answer" } });
    updateSettings(connectCli(getSettings(), "codex"));
    expect(JSON.parse(JSON.stringify(getSettings().activeModel))).toEqual({ kind: "cli", tool: "codex", model: "" });
  });

  it.each([
    ["the model the choice uses is removed", ["m2", "m3"], onP1("m2")],
    ["every model is removed", [], null],
    ["the model is kept", ["m1", "m9"], onP1("m1")],
  ])("an edit moves the answer model when %s", (_case, models, expected) => {
    set({ providers: [provider("p1", ["m1", "m2"])], activeModel: onP1("m1") });
    updateSettings(replaceProvider(getSettings(), provider("p1", models)));
    expect(getSettings().activeModel).toEqual(expected);
  });

  it("deleting the provider of the utility model clears it and keeps other choices", () => {
    set({
      providers: [provider("p1", ["m1"]), provider("p2", ["x"])],
      activeModel: { kind: "provider", providerId: "p2", model: "x" },
      utilityModel: onP1("m1"),
    });
    updateSettings(removeProvider(getSettings(), "p1"));
    expect(getSettings().utilityModel).toBeNull();
    expect(getSettings().activeModel).toEqual({ kind: "provider", providerId: "p2", model: "x" });
    expect(getSettings().providers.map((p) => p.id)).toEqual(["p2"]);
  });

  it.each([
    [["s1", "s2"], "s1", "s1", "s2"],
    [["s1", "s2"], "s1", "s2", "s1"],
    [["s1"], "s1", "s1", null],
  ])("removing %j with %s active, deleting %s leaves %s active", (ids, active, removed, expected) => {
    const settings = { ...getSettings(), sttProviders: ids.map((id) => ({ id, name: id })), activeSttProviderId: active };
    const patch = removeSttProvider(settings, removed);
    expect("activeSttProviderId" in patch ? patch.activeSttProviderId : active).toBe(expected);
  });
});

describe("template variables and errors", () => {
  it("asks only for the template's own variables, upper-cased and without repeats", () => {
    const curl = "curl https://{{ REGION }}.x/{{MODEL}} -H 'k: {{API_KEY}}' -d '{{TEXT}} {{IMAGE}} {{REGION}} {{lower}}'";
    expect(userVariableNames(curl, ["api_key", "org_id"])).toEqual(["REGION", "API_KEY", "ORG_ID"]);
  });

  it("keeps the English texts of the engine's set-up errors", () => {
    const error = new EngineError({ kind: "auth", title: "API key required", message: "Paste your OpenAI API key to connect." });
    expect(setupError(error)).toMatchObject({ title: "API key required", message: "Paste your OpenAI API key to connect." });
  });
});
