declare const __SORVANTA_EDITION__: "consumer" | "dev";

export type Edition = "consumer" | "dev";

/** Fixed at build time: "dev" unless the build was given the managed service's address. */
export const EDITION: Edition = __SORVANTA_EDITION__ === "dev" ? "dev" : "consumer";
