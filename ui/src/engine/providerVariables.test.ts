import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../host/bridge";
import { resetSettings } from "../settings/settingsStore";
import { EngineError } from "./errors";
import {
  deleteProviderSecrets,
  isSecretVariable,
  providerRequestVariables,
  saveProviderVariables,
  splitVariables,
} from "./providerVariables";
import { redactSecrets } from "../shared/redaction";
import { resetSecretCache } from "./secretStore";
import { buildProviderRequest } from "./requestTemplate";
import type { Edition } from "../shared/edition";

// The edition is a build constant; here it is switched per test.
const build = vi.hoisted(() => ({ EDITION: "consumer" as Edition }));
vi.mock("../shared/edition", () => build);

let secrets: Map<string, string>;
let calls: { cmd: string; key: string }[];

/** The secrets commands against the map `secrets`. */
function fakeSecrets(cmd: string, args: Record<string, unknown>): null | string {
  if (cmd.startsWith("secrets_")) calls.push({ cmd, key: String(args.key) });
  if (cmd === "secrets_get") return secrets.get(String(args.key)) ?? null;
  if (cmd === "secrets_set") secrets.set(String(args.key), String(args.value));
  if (cmd === "secrets_delete") secrets.delete(String(args.key));
  return null;
}

beforeEach(() => {
  build.EDITION = "consumer";
  resetSecretCache();
  secrets = new Map();
  calls = [];
  mockIPC(fakeSecrets);
});
afterEach(() => resetSettings());

describe("secret variables", () => {
  it.each([
    ["API_KEY", true],
    ["apikey", true],
    ["ACCESS_TOKEN", true],
    ["CLIENT_SECRET", true],
    ["Password", true],
    ["MODEL", false],
    ["BASE_URL", false],
    ["RESOURCE", false],
  ])("%s is secret: %s", (name, secret) => {
    expect(isSecretVariable(name)).toBe(secret);
  });

  it("splitVariables upper-cases the names", () => {
    expect(splitVariables({ api_key: "k", model: "m", region: null })).toEqual({
      secrets: { API_KEY: "k" },
      plain: { MODEL: "m", REGION: "" },
    });
  });

  it("saveProviderVariables returns the plain ones and cannot keep a provider secret in this build", async () => {
    expect(await saveProviderVariables("p1", { model: "m", token: "" })).toEqual({ MODEL: "m" });
    expect(calls).toEqual([]);
    await expect(saveProviderVariables("p1", { API_KEY: "sk-abcdefgh" })).rejects.toBeInstanceOf(EngineError);
    expect(calls).toEqual([]);
  });

  it("deleteProviderSecrets deletes the secret names only, under upper-case keys", async () => {
    await deleteProviderSecrets("p1", ["api_key", "MODEL", "Secret_Token"]);
    expect(calls).toEqual([
      { cmd: "secrets_delete", key: "provider:p1:API_KEY" },
      { cmd: "secrets_delete", key: "provider:p1:SECRET_TOKEN" },
    ]);
  });
});

describe("providerRequestVariables", () => {
  const curl = 'curl {{BASE}}/v1/chat -H "Authorization: Bearer {{API_KEY}}" -H "X-Org: {{ORG_TOKEN}}" -d \'{"m": "{{MODEL}}", "t": "{{TEXT}}"}\'';

  it("takes the stored secret over a plain one and masks a plain secret that is still in use", async () => {
    secrets.set("provider:p1:API_KEY", "stored-key-000000");
    const vars = await providerRequestVariables({
      id: "p1",
      curl,
      variables: { base: "https://x.example", api_key: "plain-old-key", org_token: "plain-org-token" },
    });
    expect(vars).toEqual({ BASE: "https://x.example", API_KEY: "stored-key-000000", ORG_TOKEN: "plain-org-token" });
    expect(redactSecrets("org plain-org-token key stored-key-000000")).toBe("org •••• key ••••");
    expect(calls.map((c) => c.key)).toEqual(["provider:p1:API_KEY", "provider:p1:ORG_TOKEN"]);
  });

  it.each([
    ["the asked model", "gpt-x", {}, "gpt-x"],
    ["the first model when none is asked", "", {}, "first"],
    ["a set MODEL variable over the first model", "", { MODEL: "own" }, "own"],
    ["the asked model over a set MODEL variable", "asked", { MODEL: "own" }, "asked"],
  ])("MODEL is %s", async (_case, model, variables, expected) => {
    const vars = await providerRequestVariables({ id: "p1", curl, variables, models: ["first", "second"] }, { model });
    expect(vars.MODEL).toBe(expected);
  });

  it("leaves MODEL alone when no model is asked for", async () => {
    expect((await providerRequestVariables({ id: "p1", curl, variables: {}, models: ["first"] })).MODEL).toBeUndefined();
  });
});

describe("moveProviderSecretsOnce", () => {
  it("runs once per page and leaves a record whose secret cannot be stored unchanged", async () => {
    vi.resetModules();
    const { moveProviderSecretsOnce } = await import("./providerVariables");
    const settings = await import("../settings/settingsStore");
    const record = { id: "p1", name: "Acme", variables: { API_KEY: "sk-plain-abcdefgh", MODEL: "m" } };
    settings.updateSettings({ providers: [record], sttProviders: [{ id: "s1", name: "Plain", variables: { MODEL: "nova-3" } }] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await moveProviderSecretsOnce();
    await moveProviderSecretsOnce();
    expect(settings.getSettings().providers).toEqual([record]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toMatch(/^\[engine\] could not move the secrets of provider p1: /);
    expect(String(warn.mock.calls[0][0])).not.toContain("sk-plain-abcdefgh");
    settings.resetSettings();
  });

  it("in the dev edition moves keys from variables and from pasted templates into the store, at once usable", async () => {
    build.EDITION = "dev";
    vi.resetModules();
    const { moveProviderSecretsOnce, providerRequestVariables: requestVariables } = await import("./providerVariables");
    const settings = await import("../settings/settingsStore");
    (await import("../host/bridge")).mockIPC(fakeSecrets);
    const openAiKey = "sk-proj-pasted0123456789abcdef";
    const anthropicKey = "sk-ant-api03-oldvariable-xyz987";
    const deepgramKey = "0f1e2d3c4b5a69788796a5b4";
    const pasted = {
      id: "p-pasted",
      name: "Pasted",
      curl: `curl https://api.openai.com/v1/chat/completions -H "Content-Type: application/json" -H "Authorization: Bearer ${openAiKey}" -d '{"model":"{{MODEL}}","messages":[{"role":"user","content":"{{TEXT}}"}]}'`,
      models: ["gpt-4o"],
      variables: { REGION: "eu" },
    };
    const older = {
      id: "p-older",
      name: "Older",
      curl: `curl https://api.anthropic.com/v1/messages -H "x-api-key: {{API_KEY}}" -d '{"m":"{{TEXT}}"}'`,
      variables: { API_KEY: anthropicKey },
    };
    const local = { id: "p-local", name: "Local", curl: `curl http://127.0.0.1:1234/v1/chat/completions -d '{"q":"{{TEXT}}"}'`, variables: {} };
    const speech = {
      id: "s-dg",
      name: "Deepgram batch",
      curl: `curl https://api.deepgram.com/v1/listen?model={{MODEL}} -H "Authorization: Token ${deepgramKey}" --data-binary @{{AUDIO}}`,
      variables: { MODEL: "nova-3" },
    };
    settings.updateSettings({ providers: [pasted, older, local], sttProviders: [speech] });
    await moveProviderSecretsOnce();

    expect(Object.fromEntries(secrets)).toEqual({
      "provider:p-pasted:API_KEY": openAiKey,
      "provider:p-older:API_KEY": anthropicKey,
      "provider:s-dg:API_KEY": deepgramKey,
    });
    const [moved, movedOlder, untouched] = settings.getSettings().providers;
    expect(moved).toEqual({ ...pasted, curl: pasted.curl.replace(openAiKey, "{{API_KEY}}") });
    expect(movedOlder).toEqual({ ...older, variables: {} });
    expect(untouched).toEqual(local);
    expect(settings.getSettings().sttProviders[0]).toEqual({ ...speech, curl: speech.curl.replace(deepgramKey, "{{API_KEY}}") });
    const persisted = localStorage.getItem("lumeray.settings") ?? "";
    expect(persisted).toContain("p-pasted");
    for (const key of [openAiKey, anthropicKey, deepgramKey]) expect(persisted).not.toContain(key);

    // The next request fills the header from the store.
    const vars = await requestVariables(moved as typeof pasted, { model: "" });
    const request = buildProviderRequest({ curl: String(moved.curl), streaming: true, vars, text: "Hallo" });
    expect(request.headers.Authorization).toBe(`Bearer ${openAiKey}`);
    settings.resetSettings();
  });
});
