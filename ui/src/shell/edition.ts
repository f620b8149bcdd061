declare const __SORVANTA_EDITION__: "consumer" | "dev";

export type Edition = "consumer" | "dev";

/** Fixed at build time ("consumer" unless the build asked for "dev"). */
export const EDITION: Edition = __SORVANTA_EDITION__ === "dev" ? "dev" : "consumer";
