// Edits of the short text lists of the settings pages and of the Listen-mode order: each gives
// the new list, and the reason when the edit was refused.

export interface ListEdit<T> {
  list: T[];
  error?: string;
}

const clean = (text: string) => text.replace(/\s+/g, " ").trim();
const sameText = (a: string, b: string) => a.toLocaleLowerCase() === b.toLocaleLowerCase();

/** Appends a text (white space collapsed) unless it is empty, a repeat or over the maximum. */
export function addListItem(list: readonly string[], text: string, max = 6): ListEdit<string> {
  const value = clean(text);
  if (!value) return { list: [...list], error: "Type something first." };
  if (list.length >= max) return { list: [...list], error: `You can have up to ${max}.` };
  if (list.some((item) => sameText(item, value))) return { list: [...list], error: "That one is already in the list." };
  return { list: [...list, value] };
}

/** Replaces the entry at `index`; an index outside the list changes nothing. */
export function updateListItem(list: readonly string[], index: number, text: string): ListEdit<string> {
  if (!Number.isInteger(index) || index < 0 || index >= list.length) return { list: [...list] };
  const value = clean(text);
  if (!value) return { list: [...list], error: "Can't be empty." };
  if (list.some((item, i) => i !== index && sameText(item, value)))
    return { list: [...list], error: "That one is already in the list." };
  const next = [...list];
  next[index] = value;
  return { list: next };
}

export function removeListItem<T>(list: readonly T[], index: number): T[] {
  if (!Number.isInteger(index) || index < 0 || index >= list.length) return [...list];
  return list.filter((_, i) => i !== index);
}

/** Moves the entry at `from` to `to` (clamped into the list). */
export function moveListItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (!Number.isInteger(from) || from < 0 || from >= list.length) return [...list];
  const target = Math.max(0, Math.min(list.length - 1, Math.trunc(to)));
  if (target === from) return [...list];
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(target, 0, item);
  return next;
}
