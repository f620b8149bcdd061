import { currentLabel } from "./bridge";

/** The window this page runs in. */
export function getCurrentWindow(): { label: string } {
  return { label: currentLabel() };
}
