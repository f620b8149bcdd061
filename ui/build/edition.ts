// The edition and the managed service's address are fixed at build time, from
// SORVANTA_EDITION ("dev" or "consumer") and SORVANTA_MANAGED_BASE (VITE_SORVANTA_MANAGED_BASE is
// read as well). Without an address the build is "dev": the consumer edition answers through the
// managed service only, so it needs the address; with one and no edition named it is "consumer".
export type Edition = "consumer" | "dev";

export interface BuildEdition {
  edition: Edition;
  /** The managed service's base address, trailing slashes removed; "" when none is given. */
  managedBase: string;
}

export interface EditionEnv {
  SORVANTA_EDITION?: string;
  SORVANTA_MANAGED_BASE?: string;
  VITE_SORVANTA_MANAGED_BASE?: string;
}

/** A build set-up that cannot work; the message says what to change. */
export class EditionError extends Error {
  override name = "EditionError";
}

/** localhost, 127.0.0.0/8 and ::1: addresses that never leave the machine. */
export function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (host === "localhost" || host.endsWith(".localhost") || host === "::1") return true;
  return /^127(?:\.(?:25[0-5]|2[0-4]\d|1?\d?\d)){3}$/.test(host);
}

/** The address checked: https, or plain http on a loopback address only. */
export function checkManagedBase(value: string): string {
  const base = value.trim().replace(/\/+$/, "");
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw new EditionError(`SORVANTA_MANAGED_BASE is not an address: "${value}". Give the managed service's https:// address.`);
  }
  if (url.protocol === "https:" && url.hostname !== "") return base;
  if (url.protocol === "http:" && isLoopbackHost(url.hostname)) return base;
  throw new EditionError(
    `SORVANTA_MANAGED_BASE must be an https:// address (plain http:// only on a loopback address such as http://127.0.0.1:8080); got "${value}".`,
  );
}

export function resolveBuildEdition(env: EditionEnv): BuildEdition {
  const given = (env.SORVANTA_MANAGED_BASE ?? "").trim() || (env.VITE_SORVANTA_MANAGED_BASE ?? "").trim();
  const managedBase = given === "" ? "" : checkManagedBase(given);
  const named = (env.SORVANTA_EDITION ?? "").trim().toLowerCase();
  if (named !== "" && named !== "dev" && named !== "consumer") {
    throw new EditionError(`SORVANTA_EDITION must be "dev" or "consumer"; got "${env.SORVANTA_EDITION}".`);
  }
  const edition: Edition = named === "" ? (managedBase === "" ? "dev" : "consumer") : named;
  if (edition === "consumer" && managedBase === "") {
    throw new EditionError(
      'The "consumer" edition answers through the managed service: set SORVANTA_MANAGED_BASE to its https:// address, or build the "dev" edition (SORVANTA_EDITION=dev, the default without an address).',
    );
  }
  return { edition, managedBase };
}

function defines({ edition, managedBase }: BuildEdition): Record<string, string> {
  return { __SORVANTA_EDITION__: JSON.stringify(edition), __SORVANTA_MANAGED_BASE__: JSON.stringify(managedBase) };
}

/** The constants of a bundle built from this process's environment; throws on a bad set-up. */
export function editionDefine(env: EditionEnv = process.env): Record<string, string> {
  return defines(resolveBuildEdition(env));
}

/**
 * The unit tests run against the shipped edition without a service address (the placeholder);
 * dev-edition behaviour is tested by replacing the edition module.
 */
export function testEditionDefine(): Record<string, string> {
  return defines({ edition: "consumer", managedBase: "" });
}
