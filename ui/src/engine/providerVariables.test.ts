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
import { redactSecrets } from "./redaction";
import { resetSecretCache } from "./secretStore";

let secrets: Map<string, string>;
let calls: { cmd: string; key: string }[];

beforeEach(() => {
  resetSecretCache();
  secrets = new Map();
  calls = [];
  mockIPC((cmd, args) => {
    if (cmd.startsWith("secrets_")) calls.push({ cmd, key: String(args.key) });
    if (cmd === "secrets_get") return secrets.get(String(args.key)) ?? null;
    if (cmd === "secrets_delete") secrets.delete(String(args.key));
    return null;
  });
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

});
