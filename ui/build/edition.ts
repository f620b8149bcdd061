// The edition is fixed at build time. SORVANTA_EDITION=dev selects the "dev" edition;
// anything else (or nothing) builds "consumer".
export type Edition = "consumer" | "dev";

export function resolveEdition(value: string | undefined): Edition {
  return value?.trim().toLowerCase() === "dev" ? "dev" : "consumer";
}

export function editionDefine(): Record<string, string> {
  return { __SORVANTA_EDITION__: JSON.stringify(resolveEdition(process.env.SORVANTA_EDITION)) };
}
