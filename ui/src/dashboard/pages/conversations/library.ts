// The library's items, their routes and the routes of search hits.
import type { Conversation, KnowledgeFileSummary, Meeting, SearchField, SearchHit, SearchKind } from "../../../db";
import { translateSource, type MessageKey } from "../../../i18n";

export type LibraryFilter = "all" | "chats" | "meetings" | "files";
export type LibraryKind = "chat" | "meeting" | "file";

interface ItemBase {
  id: string;
  title: string;
  ts: number;
  pinned: boolean;
}

export type LibraryItem =
  | (ItemBase & { kind: "chat"; row: Conversation })
  | (ItemBase & { kind: "meeting"; row: Meeting })
  | (ItemBase & { kind: "file"; row: KnowledgeFileSummary });

export interface LibraryData {
  conversations: Conversation[];
  meetings: Meeting[];
  files: KnowledgeFileSummary[];
}

/** Items shown at first and added by each "show more". */
export const PAGE_SIZE = 60;

export const LIBRARY_FILTERS: readonly LibraryFilter[] = ["all", "chats", "meetings", "files"];

export function parseFilter(value: string | null): LibraryFilter {
  return value === "chats" || value === "meetings" || value === "files" ? value : "all";
}

const FILTER_KINDS: Record<LibraryFilter, SearchKind[] | undefined> = {
  all: undefined,
  chats: ["chat"],
  meetings: ["meeting"],
  files: ["file"],
};

/** The search kinds of a filter; none means every kind. */
export function filterKinds(filter: LibraryFilter): SearchKind[] | undefined {
  return FILTER_KINDS[filter];
}

export const FIELD_LABELS: Record<SearchField, MessageKey> = {
  title: "dashboard.title",
  message: "dashboard.message",
  transcript: "common.transcript",
  notes: "common.notes",
  summary: "common.recap",
  transform: "dashboard.transform",
  "file-name": "common.file_name",
  "file-text": "common.file_text",
};

/** The items the filter allows, newest first. Chats of a meeting belong to the meeting. */
export function libraryItems(data: LibraryData, filter: LibraryFilter): LibraryItem[] {
  const items: LibraryItem[] = [];
  if (filter === "all" || filter === "chats") {
    for (const row of data.conversations) {
      if (row.meetingId) continue;
      items.push({ kind: "chat", id: row.id, title: row.title || "Untitled chat", ts: row.updatedAt || row.createdAt, pinned: row.pinned, row });
    }
  }
  if (filter === "all" || filter === "meetings") {
    for (const row of data.meetings) {
      items.push({ kind: "meeting", id: row.id, title: row.title || "Meeting", ts: row.startedAt || row.createdAt, pinned: false, row });
    }
  }
  if (filter === "all" || filter === "files") {
    for (const row of data.files) items.push({ kind: "file", id: row.id, title: row.name, ts: row.createdAt, pinned: false, row });
  }
  return items.sort((a, b) => b.ts - a.ts);
}

export function itemRoute(item: { kind: LibraryKind; id: string }): string {
  if (item.kind === "chat") return `/conversations/${item.id}`;
  if (item.kind === "meeting") return `/meetings/${item.id}`;
  return `/files?open=${encodeURIComponent(item.id)}`;
}

export function hitRoute(hit: Pick<SearchHit, "kind" | "id" | "field">, query: string): string {
  const q = encodeURIComponent(query);
  if (hit.kind === "chat") return `/conversations/${hit.id}?q=${q}`;
  if (hit.kind === "meeting") {
    const tab = hit.field === "transcript" ? "transcript" : hit.field === "transform" ? "transforms" : "overview";
    return `/meetings/${hit.id}?tab=${tab}&q=${q}`;
  }
  return `/files?open=${encodeURIComponent(hit.id)}&q=${q}`;
}

/** Titles the repositories fill in for unnamed rows are shown in the interface language. */
const FALLBACK_TITLES = new Set(["New chat", "Listen session", "Untitled chat", "Untitled meeting", "Meeting"]);
export const shownTitle = (title: string) => (FALLBACK_TITLES.has(title) ? translateSource(title) : title);
