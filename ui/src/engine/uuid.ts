// Random identifiers in the UUID version 4 form.

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** True for a text of the UUID v4 form (any case). */
export function isUuidV4(value: unknown): value is string {
  return typeof value === "string" && UUID_V4.test(value);
}

function randomHex(count: number): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(Math.random() * 16).toString(16);
  return out;
}

/** A new UUID v4: the platform's generator, else a random one of the same form. */
export function newUuid(): string {
  try {
    const made = globalThis.crypto?.randomUUID?.();
    if (isUuidV4(made)) return made;
  } catch {
    // no secure context: fall through
  }
  const variant = "89ab"[Math.floor(Math.random() * 4)];
  return `${randomHex(8)}-${randomHex(4)}-4${randomHex(3)}-${variant}${randomHex(3)}-${randomHex(12)}`;
}
