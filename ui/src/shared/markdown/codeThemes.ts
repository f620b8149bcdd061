/** The highlighting themes of code blocks: light and dark. */
export const CODE_THEMES = ["github-light", "github-dark"] as const;
