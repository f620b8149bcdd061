// The dashboard's menu and the paths it accepts from the host.
import {
  CodeXmlIcon,
  FolderOpenIcon,
  GraduationCapIcon,
  HouseIcon,
  KeyboardIcon,
  MessageSquareTextIcon,
  MessagesSquareIcon,
  MicIcon,
  ScreenShareIcon,
  ScrollTextIcon,
  SettingsIcon,
  type LucideIcon,
} from "lucide-react";
import { t } from "../i18n";
import { EDITION, type Edition } from "../shared/edition";

export interface NavEntry {
  path: string;
  label: string;
  icon: LucideIcon;
  /** Further path prefixes that also mark the entry active. */
  match?: readonly string[];
}

export interface NavGroup {
  label?: string;
  entries: readonly NavEntry[];
}

/** The full menu, as the "dev" edition shows it. */
export const NAV_GROUPS: readonly NavGroup[] = [
  {
    entries: [
      // The first page, the interview preparation, belongs to Home: its page leads there.
      { path: "/home", label: "Home", icon: HouseIcon, match: ["/interviews"] },
      { path: "/conversations", label: "Conversations", icon: MessagesSquareIcon, match: ["/meetings"] },
      { path: "/prompts", label: "System prompts", icon: ScrollTextIcon },
      { path: "/files", label: "Files", icon: FolderOpenIcon },
    ],
  },
  {
    label: "Settings",
    entries: [
      { path: "/capture", label: "Screen Capture", icon: ScreenShareIcon },
      { path: "/settings", label: "App Settings", icon: SettingsIcon },
      { path: "/responses", label: "Responses", icon: MessageSquareTextIcon },
      { path: "/permissions", label: "Permissions & Audio", icon: MicIcon },
      { path: "/shortcuts", label: "Shortcuts", icon: KeyboardIcon },
    ],
  },
  {
    label: "Developer",
    entries: [{ path: "/dev-space", label: "Dev space", icon: CodeXmlIcon }],
  },
];

const CONSUMER_GROUP_LABEL = "Einstellungen";

/** The entries the shipped edition keeps, by their path in the full menu. */
const CONSUMER_ENTRIES: Readonly<Record<string, () => Partial<NavEntry>>> = {
  "/home": () => ({ path: "/interviews", label: t("settings.preparation"), icon: GraduationCapIcon }),
  "/conversations": () => ({ label: "Gespräche" }),
  "/files": () => ({ label: "Dateien" }),
  "/settings": () => ({ label: "Einstellungen" }),
  "/permissions": () => ({ label: "Mikrofon & Berechtigungen" }),
};

/** The menu of an edition. Only the menu differs: every route stays reachable in both. */
export function buildNavGroups(edition: Edition): NavGroup[] {
  if (edition === "dev") return NAV_GROUPS.map((group) => ({ ...group }));
  const groups: NavGroup[] = [];
  for (const group of NAV_GROUPS) {
    const entries = group.entries.flatMap((entry) => {
      const change = CONSUMER_ENTRIES[entry.path];
      return change ? [{ ...entry, ...change() }] : [];
    });
    if (entries.length === 0) continue;
    groups.push(group.label === undefined ? { entries } : { label: CONSUMER_GROUP_LABEL, entries });
  }
  return groups;
}

function startsWithSegment(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(`${prefix}/`);
}

export function isEntryActive(entry: NavEntry, path: string): boolean {
  return startsWithSegment(path, entry.path) || (entry.match ?? []).some((prefix) => startsWithSegment(path, prefix));
}

/** Old and alternative names of pages, lower case. */
export const ROUTE_ALIASES: Readonly<Record<string, string>> = {
  "/": "/home",
  "/dashboard": "/home",
  "/chats": "/conversations",
  "/history": "/conversations",
  "/meetings": "/conversations",
  "/system-prompts": "/prompts",
  "/library": "/files",
  "/knowledge": "/files",
  "/screenshot": "/capture",
  "/screen-capture": "/capture",
  "/app-settings": "/settings",
  "/response-settings": "/responses",
  "/audio": "/permissions",
  "/permissions-audio": "/permissions",
  "/cursor-shortcuts": "/shortcuts",
  "/dev": "/dev-space",
  "/devspace": "/dev-space",
  "/providers": "/dev-space",
  "/docs": "/help",
};

/** The paths (and everything below them) a navigation request may open as given. */
export const ROUTE_PREFIXES: readonly string[] = [
  "/home",
  "/interviews",
  "/conversations",
  "/meetings",
  "/prompts",
  "/files",
  "/capture",
  "/settings",
  "/responses",
  "/permissions",
  "/shortcuts",
  "/dev-space",
  "/help",
];

const HOME = "/home";

/**
 * A dashboard path for a route the host asks for. Aliases ignore case; known paths keep their
 * case and their query; anything else opens the home page.
 */
export function normalizeRoute(route: string | null | undefined): string {
  if (typeof route !== "string" || route === "") return HOME;
  let text = route.trim();
  if (!text.startsWith("/")) text = `/${text}`;
  const cut = text.search(/[?#]/);
  let path = cut === -1 ? text : text.slice(0, cut);
  const rest = cut === -1 ? "" : text.slice(cut);
  path = path.replace(/\/+$/, "") || "/";
  const alias = ROUTE_ALIASES[path.toLowerCase()];
  if (alias !== undefined) return alias + rest;
  if (ROUTE_PREFIXES.some((prefix) => startsWithSegment(path, prefix))) return path + rest;
  return HOME;
}

/** The title of a path, as the top bar shows it on macOS. */
export function routeTitle(path: string, edition: Edition = EDITION): string {
  if (path.startsWith("/meetings")) return t("common.meeting");
  if (path.startsWith("/conversations/")) return t("common.chat");
  if (path.startsWith("/help")) return t("common.help");
  if (path.startsWith("/interviews")) return t("settings.preparation");
  const entry = NAV_GROUPS.flatMap((group) => group.entries).find((item) => startsWithSegment(path, item.path));
  if (!entry) return "Sorvanta";
  const shown = buildNavGroups(edition)
    .flatMap((group) => group.entries)
    .find((item) => item.path === entry.path);
  return shown ? shown.label : "Sorvanta";
}
