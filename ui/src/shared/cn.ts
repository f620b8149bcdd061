export type ClassValue = string | false | null | undefined;

/** Joins class names, skipping empty ones. */
export function cn(...classes: ClassValue[]): string {
  return classes.filter(Boolean).join(" ");
}
