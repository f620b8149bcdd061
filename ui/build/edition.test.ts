import { describe, expect, it } from "vitest";
import { EditionError, resolveBuildEdition, type EditionEnv } from "./edition";

describe("build edition", () => {
  it.each<[string, EditionEnv, string, string]>([
    ["nothing given", {}, "dev", ""],
    ["dev named, any case", { SORVANTA_EDITION: " Dev " }, "dev", ""],
    ["an https address alone", { SORVANTA_MANAGED_BASE: "https://managed.example.test/" }, "consumer", "https://managed.example.test"],
    ["both given", { SORVANTA_EDITION: "consumer", SORVANTA_MANAGED_BASE: "https://m.example.test/api//" }, "consumer", "https://m.example.test/api"],
    ["a loopback http address", { SORVANTA_EDITION: "consumer", SORVANTA_MANAGED_BASE: "http://127.0.0.1:8443" }, "consumer", "http://127.0.0.1:8443"],
    ["localhost", { SORVANTA_MANAGED_BASE: "http://localhost:9000" }, "consumer", "http://localhost:9000"],
    ["IPv6 loopback", { SORVANTA_MANAGED_BASE: "http://[::1]:9000" }, "consumer", "http://[::1]:9000"],
    ["the older Vite name", { VITE_SORVANTA_MANAGED_BASE: "https://old.example.test" }, "consumer", "https://old.example.test"],
    ["dev with an address keeps dev", { SORVANTA_EDITION: "dev", SORVANTA_MANAGED_BASE: "https://m.example.test" }, "dev", "https://m.example.test"],
  ])("%s", (_name, env, edition, managedBase) => {
    expect(resolveBuildEdition(env)).toEqual({ edition, managedBase });
  });

  it.each<[string, EditionEnv, RegExp]>([
    ["plain http elsewhere", { SORVANTA_EDITION: "consumer", SORVANTA_MANAGED_BASE: "http://example.test" }, /must be an https:\/\/ address.*"http:\/\/example\.test"/],
    ["a look-alike of loopback", { SORVANTA_MANAGED_BASE: "http://127.0.0.1.example.test" }, /must be an https:\/\//],
    ["plain http even in dev", { SORVANTA_EDITION: "dev", SORVANTA_MANAGED_BASE: "http://10.0.0.5" }, /must be an https:\/\//],
    ["another scheme", { SORVANTA_MANAGED_BASE: "ftp://example.test" }, /must be an https:\/\//],
    ["not an address", { SORVANTA_MANAGED_BASE: "managed.example.test" }, /not an address/],
    ["consumer without an address", { SORVANTA_EDITION: "consumer" }, /set SORVANTA_MANAGED_BASE/],
    ["an unknown edition", { SORVANTA_EDITION: "pro" }, /must be "dev" or "consumer"; got "pro"/],
  ])("refuses %s", (_name, env, message) => {
    expect(() => resolveBuildEdition(env)).toThrow(EditionError);
    expect(() => resolveBuildEdition(env)).toThrow(message);
  });
});
