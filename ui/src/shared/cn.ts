import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export type { ClassValue };

/**
 * Joins class names and resolves Tailwind conflicts: a later class wins over an earlier one of the
 * same property, so a caller's `flex` replaces a component's own `grid`.
 */
export function cn(...classes: ClassValue[]): string {
  return twMerge(clsx(classes));
}
