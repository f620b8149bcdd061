import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../host/bridge";
import type { Edition } from "../shared/edition";
import { EngineError } from "./errors";
import { redactSecrets } from "../shared/redaction";
import { deleteSecret, forgetProviderSecrets, getSecret, resetSecretCache, setSecret } from "./secretStore";

interface FakeStore {
  values: Map<string, string>;
  calls: { cmd: string; args: Record<string, unknown> }[];
  failSet: boolean;
  failGet: boolean;
}

function fakeStore(initial: Record<string, string> = {}): FakeStore {
  const store: FakeStore = { values: new Map(Object.entries(initial)), calls: [], failSet: false, failGet: false };
  mockIPC((cmd, args) => {
    store.calls.push({ cmd, args });
    const key = String(args.key);
    if (cmd === "secrets_get") {
      if (store.failGet) throw "Could not read the secrets file: denied";
      return store.values.get(key) ?? null;
    }
    if (cmd === "secrets_set") {
      if (store.failSet) throw "Could not write the secrets file: disk full";
      store.values.set(key, String(args.value));
      return null;
    }
    if (cmd === "secrets_delete") {
      store.values.delete(key);
      return null;
    }
    throw new Error(`unexpected ${cmd}`);
  });
  return store;
}

// The edition is a build constant; here it is switched per test.
const build = vi.hoisted(() => ({ EDITION: "consumer" as Edition }));
vi.mock("../shared/edition", () => build);

const reads = (store: FakeStore) => store.calls.filter((c) => c.cmd === "secrets_get").length;

beforeEach(() => {
  build.EDITION = "consumer";
  resetSecretCache();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("getSecret", () => {
  it("asks the store once within 15 s and again after, registering the value for masking", async () => {
    const store = fakeStore({ "lumeray:device-auth": "device-token-123456" });
    expect(await getSecret("lumeray:device-auth")).toBe("device-token-123456");
    vi.setSystemTime(1_014_999);
    expect(await getSecret("lumeray:device-auth")).toBe("device-token-123456");
    expect(reads(store)).toBe(1);
    vi.setSystemTime(1_015_000);
    await getSecret("lumeray:device-auth");
    expect(reads(store)).toBe(2);
    expect(redactSecrets("sent device-token-123456")).toBe("sent ••••");
  });

  it("shares one store read between calls that overlap", async () => {
    const store = fakeStore({ "deepgram:API_KEY": "dg-secret-value" });
    const both = await Promise.all([getSecret("deepgram:API_KEY"), getSecret("deepgram:API_KEY")]);
    expect(both).toEqual(["dg-secret-value", "dg-secret-value"]);
    expect(reads(store)).toBe(1);
  });

  it.each([
    ["a missing key", undefined, false],
    ["an empty stored value", "", false],
    ["a failing store", "stored-but-unreadable", true],
  ])("gives null for %s", async (_case, stored, failGet) => {
    const store = fakeStore(stored === undefined ? {} : { "elevenlabs:API_KEY": stored });
    store.failGet = failGet;
    expect(await getSecret("elevenlabs:API_KEY")).toBeNull();
  });

  it("drops a cached value once the store no longer has it", async () => {
    const store = fakeStore({ "lumeray:x": "first-value" });
    await getSecret("lumeray:x");
    store.values.delete("lumeray:x");
    vi.setSystemTime(1_020_000);
    expect(await getSecret("lumeray:x")).toBeNull();
  });
});

describe("setSecret", () => {
  const PROVIDER_KEY = "provider:0b7c7d2e-4a1f-4c3e-9d55-1f2e3a4b5c6d:API_KEY";
  it.each<[Edition, string, boolean]>([
    ["consumer", "lumeray:device-auth", true],
    ["consumer", PROVIDER_KEY, false],
    ["consumer", "deepgram:API_KEY", false],
    ["consumer", "elevenlabs:API_KEY", false],
    ["dev", "lumeray:device-auth", true],
    ["dev", PROVIDER_KEY, true],
    ["dev", "provider:abc:AZURE_TOKEN_2", true],
    ["dev", "deepgram:API_KEY", true],
    ["dev", "elevenlabs:API_KEY", true],
    ["dev", "provider:abc:api_key", false],
    ["dev", "provider::API_KEY", false],
    ["dev", "provider:abc:def:API_KEY", false],
    ["dev", "deepgram:OTHER", false],
    ["dev", "openai:API_KEY", false],
    ["dev", "Lumeray:device-auth", false],
    ["dev", "", false],
    ["consumer", "", false],
  ])("in the %s edition writes %j: %s", async (edition, key, writes) => {
    build.EDITION = edition;
    const store = fakeStore();
    const outcome = await setSecret(key, "  plain-user-value-42  ").catch((e: unknown) => e);
    // Masked whether stored or refused: a refused key may still turn up in a pasted template.
    expect(redactSecrets("x plain-user-value-42 y")).not.toContain("user-value");
    if (writes) {
      expect(outcome).toBeUndefined();
      expect(store.values.get(key)).toBe("plain-user-value-42");
      expect(await getSecret(key)).toBe("plain-user-value-42");
    } else {
      expect(outcome).toBeInstanceOf(EngineError);
      expect((outcome as EngineError).friendly).toMatchObject({
        kind: "input",
        title: "Einstellungen nicht verfügbar",
        message: "Die Gesprächsassistenz ist bereits eingerichtet. Bitte starten Sie ein Gespräch.",
      });
      expect(store.calls).toEqual([]);
    }
  });

  it("stores the trimmed value and serves it from the cache", async () => {
    const store = fakeStore();
    await setSecret("lumeray:device-auth", '  {"token":"abcdef"}  ');
    expect(store.values.get("lumeray:device-auth")).toBe('{"token":"abcdef"}');
    expect(await getSecret("lumeray:device-auth")).toBe('{"token":"abcdef"}');
    expect(reads(store)).toBe(0);
  });

  it("deletes the key for an empty value", async () => {
    const store = fakeStore({ "lumeray:device-auth": "old-value-1" });
    await setSecret("lumeray:device-auth", "   ");
    expect(store.values.has("lumeray:device-auth")).toBe(false);
    expect(await getSecret("lumeray:device-auth")).toBeNull();
  });

  it("keeps a value it could not write for this page and warns without the value", async () => {
    const store = fakeStore();
    store.failSet = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await setSecret("lumeray:device-auth", "unwritten-token-42");
    expect(warn).toHaveBeenCalledWith("[engine] could not persist secret lumeray:device-auth: Could not write the secrets file: disk full");
    expect(JSON.stringify(warn.mock.calls)).not.toContain("unwritten-token-42");
    // Past the cache time the store has nothing, and the page's own value still serves.
    vi.setSystemTime(1_100_000);
    expect(await getSecret("lumeray:device-auth")).toBe("unwritten-token-42");
    expect(reads(store)).toBe(1);
  });

  it("writes 'unknown error' when the failure has no text", async () => {
    mockIPC(() => {
      throw "";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await setSecret("lumeray:a", "value-abcdef");
    expect(warn).toHaveBeenCalledWith("[engine] could not persist secret lumeray:a: unknown error");
  });
});

describe("deleteSecret and forgetProviderSecrets", () => {
  it("deleteSecret forgets cached and unwritten values and ignores store failures", async () => {
    const store = fakeStore();
    store.failSet = true;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await setSecret("lumeray:a", "value-abcdef");
    mockIPC(() => {
      throw "The secrets store is not available";
    });
    await expect(deleteSecret("lumeray:a")).resolves.toBeUndefined();
    expect(await getSecret("lumeray:a")).toBeNull();
  });

  it("drops only the cached entries of that provider", async () => {
    const store = fakeStore({ "provider:p1:API_KEY": "key-one-aaaaaa", "provider:p2:API_KEY": "key-two-bbbbbb" });
    await getSecret("provider:p1:API_KEY");
    await getSecret("provider:p2:API_KEY");
    forgetProviderSecrets("p1");
    await getSecret("provider:p1:API_KEY");
    await getSecret("provider:p2:API_KEY");
    expect(store.calls.filter((c) => c.cmd === "secrets_get").map((c) => c.args.key)).toEqual([
      "provider:p1:API_KEY",
      "provider:p2:API_KEY",
      "provider:p1:API_KEY",
    ]);
  });

  it("a write during a read is not overwritten by the read's older result", async () => {
    let release: (value: string) => void = () => {};
    mockIPC((cmd) => {
      if (cmd === "secrets_get") return new Promise<string>((resolve) => (release = resolve));
      return null;
    });
    const pending = getSecret("lumeray:a");
    await Promise.resolve();
    await setSecret("lumeray:a", "newer-value-1");
    release("older-value-1");
    await pending;
    expect(await getSecret("lumeray:a")).toBe("newer-value-1");
  });
});
