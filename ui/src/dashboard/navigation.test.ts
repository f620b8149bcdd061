import { describe, expect, it } from "vitest";
import { buildNavGroups, isEntryActive, NAV_GROUPS, normalizeRoute, routeTitle } from "./navigation";

describe("normalizeRoute", () => {
  it.each([
    ["settings/", "/settings"],
    ["  /help  ", "/help"],
    ["/Providers", "/dev-space"],
    ["/DOCS?x=1", "/help?x=1"],
    ["/Conversations", "/home"],
    ["/meetings", "/conversations"],
    ["/meetings/", "/conversations"],
    ["/meetings/42?tab=answers", "/meetings/42?tab=answers"],
    ["/conversations/abc#end", "/conversations/abc#end"],
    ["/interviews/7/practice", "/interviews/7/practice"],
    ["/homepage", "/home"],
    ["/unknown?x=1", "/home"],
    ["/", "/home"],
    ["//", "/home"],
    ["", "/home"],
    [null, "/home"],
    [undefined, "/home"],
  ])("%j opens %s", (route, expected) => {
    expect(normalizeRoute(route)).toBe(expected);
  });
});

describe("menu", () => {
  it("the dev edition shows the full menu", () => {
    expect(buildNavGroups("dev").map((group) => [group.label, group.entries.map((entry) => entry.path)])).toEqual(
      NAV_GROUPS.map((group) => [group.label, group.entries.map((entry) => entry.path)]),
    );
  });

  it("the consumer edition keeps five German entries in one settings group", () => {
    const groups = buildNavGroups("consumer");
    expect(groups.map((group) => [group.label, group.entries.map((entry) => [entry.label, entry.path])])).toEqual([
      [
        undefined,
        [
          ["Vorbereitung", "/interviews"],
          ["Gespräche", "/conversations"],
          ["Dateien", "/files"],
        ],
      ],
      [
        "Einstellungen",
        [
          ["Einstellungen", "/settings"],
          ["Mikrofon & Berechtigungen", "/permissions"],
        ],
      ],
    ]);
    const conversations = groups[0]!.entries[1]!;
    expect(["/conversations", "/conversations/1", "/meetings/42"].map((p) => isEntryActive(conversations, p))).toEqual([
      true,
      true,
      true,
    ]);
    expect(["/conversationsx", "/meetingsx", "/home"].some((p) => isEntryActive(conversations, p))).toBe(false);
  });

  it.each([
    ["dev", "/interviews", "/home"],
    ["dev", "/interviews/7/company", "/home"],
    ["dev", "/home", "/home"],
    ["consumer", "/interviews", "/interviews"],
    ["consumer", "/interviews/7/company", "/interviews"],
  ] as const)("in the %s edition %s marks the menu entry %s, and only it", (edition, path, entry) => {
    const active = buildNavGroups(edition)
      .flatMap((group) => group.entries)
      .filter((item) => isEntryActive(item, path))
      .map((item) => item.path);
    expect(active).toEqual([entry]);
  });

  it.each([
    ["/meetings/1", "consumer", "Gespräch"],
    ["/conversations/1", "consumer", "Chat"],
    ["/conversations", "consumer", "Gespräche"],
    ["/conversations", "dev", "Conversations"],
    ["/help", "dev", "Hilfe"],
    ["/interviews/3", "dev", "Vorbereitung"],
    ["/shortcuts", "dev", "Shortcuts"],
    ["/shortcuts", "consumer", "Sorvanta"],
    ["/home", "consumer", "Sorvanta"],
    ["/nowhere", "dev", "Sorvanta"],
  ] as const)("title of %s in %s is %s", (path, edition, title) => {
    expect(routeTitle(path, edition)).toBe(title);
  });
});
