import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { countLabel, languageDisplayName, meetingTitle, MESSAGES_DE, MESSAGES_EN, t, translateSource, type MessageKey } from ".";

const deKeys = Object.keys(MESSAGES_DE);
const enKeys = Object.keys(MESSAGES_EN);
const placeholders = (text: string) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

describe("message tables", () => {
  it("hold the same 696 keys in the same order, grouped by prefix", () => {
    expect(deKeys).toEqual(enKeys);
    expect(new Set(deKeys).size).toBe(696);
    const counts: Record<string, number> = {};
    const order: string[] = [];
    for (const key of deKeys) {
      const prefix = key.slice(0, key.indexOf("."));
      if (order.at(-1) !== prefix) order.push(prefix);
      counts[prefix] = (counts[prefix] ?? 0) + 1;
    }
    expect(order).toEqual(["common", "overlay", "dashboard", "settings", "permissions", "error"]);
    expect(counts).toEqual({ common: 211, overlay: 208, dashboard: 142, settings: 71, permissions: 34, error: 30 });
    for (const key of deKeys) expect(key).toMatch(/^[a-z]+\.[a-z0-9_]+$/);
  });

  it("have the same placeholders in German and English, except where the German drops one", () => {
    const exceptions = ["error.what_took_too_long", "overlay.action_needs_a_vision_model"];
    const mismatched = (deKeys as MessageKey[]).filter(
      (key) => placeholders(MESSAGES_DE[key]).join() !== placeholders(MESSAGES_EN[key]).join(),
    );
    expect(mismatched.sort()).toEqual(exceptions.sort());
    for (const key of exceptions as MessageKey[]) expect(placeholders(MESSAGES_DE[key])).toEqual([]);
  });

  it("have unique English texts except the two processing keys, and no empty text", () => {
    const byText = new Map<string, string[]>();
    for (const [key, text] of Object.entries(MESSAGES_EN)) byText.set(text, [...(byText.get(text) ?? []), key]);
    const shared = [...byText.values()].filter((keys) => keys.length > 1);
    expect(shared).toEqual([["overlay.processing_file", "overlay.processing_files"]]);
    for (const text of [...Object.values(MESSAGES_DE), ...Object.values(MESSAGES_EN)]) expect(text.trim()).not.toBe("");
  });

  it("contain every key that the code looks up literally", () => {
    const root = join(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(root);
    const missing: string[] = [];
    let found = 0;
    for (const file of files) {
      for (const match of readFileSync(file, "utf8").matchAll(/\bt\(\s*["'`]([^"'`]+)["'`]/g)) {
        found++;
        if (!(match[1] in MESSAGES_DE)) missing.push(`${relative(root, file)}: ${match[1]}`);
      }
    }
    expect(found).toBeGreaterThan(0);
    expect(missing).toEqual([]);
  });
});

describe("t", () => {
  it.each([
    ["word given", { word: "LÖSCHEN" }, "Geben Sie LÖSCHEN zur Bestätigung ein."],
    ["no parameters", undefined, "Geben Sie {word} zur Bestätigung ein."],
    ["empty text is filled in", { word: "" }, "Geben Sie  zur Bestätigung ein."],
    ["0 is filled in", { word: 0 }, "Geben Sie 0 zur Bestätigung ein."],
    ["null leaves the placeholder", { word: null }, "Geben Sie {word} zur Bestätigung ein."],
    ["numbers are plain", { word: 12345.5 }, "Geben Sie 12345.5 zur Bestätigung ein."],
    ["nothing is escaped", { word: "<b>&</b>" }, "Geben Sie <b>&</b> zur Bestätigung ein."],
    ["other parameters are ignored", { name: "x" }, "Geben Sie {word} zur Bestätigung ein."],
  ])("%s", (_case, params, expected) => {
    expect(t("common.type_confirmation", params)).toBe(expected);
  });

  it("fills every occurrence and several names", () => {
    expect(t("dashboard.adding_files_done_of_total", { done: 2, total: 5 })).toBe("Dateien werden hinzugefügt … 2 von 5");
  });
});

describe("translateSource", () => {
  it.each([
    ["Cancelled", "Abgebrochen"],
    ["cancelled", "cancelled"],
    ["Pinned", "Angeheftet"],
    ["Quit Sorvanta?", "Sorvanta beenden?"],
    ["Quit Sorvanta", "Sorvanta beenden"],
    ["processing {files}…", "{files} werden verarbeitet …"],
    [" Cancelled", " Cancelled"],
    ["Something nobody wrote", "Something nobody wrote"],
  ])("%j → %j", (source, german) => {
    expect(translateSource(source)).toBe(german);
  });
});

describe("countLabel", () => {
  it.each([
    [1, "file", undefined, "1 Datei"],
    [0, "file", undefined, "0 Dateien"],
    [2, "file", undefined, "2 Dateien"],
    [1, "earlier line", undefined, "1 frühere Zeile"],
    [3, "attachment", undefined, "3 Anhänge"],
    [1, "widget", undefined, "1 widget"],
    [2, "widget", undefined, "2 widgets"],
    [0, "box", "boxes", "0 boxes"],
    [1, "file", "Files", "1 Datei"],
    [-1, "chat", undefined, "-1 Chats"],
  ])("%i %s (%s)", (n, noun, plural, expected) => {
    expect(countLabel(n, noun, plural)).toBe(expected);
  });
});

describe("languageDisplayName", () => {
  it.each([
    ["auto", "x", "Automatisch"],
    ["de", "x", "Deutsch"],
    ["en", "x", "Englisch"],
    ["not a code!", "Fallback", "Fallback"],
    ["qq", "Fallback", "Fallback"],
  ])("%s", (code, fallback, expected) => {
    expect(languageDisplayName(code, fallback)).toBe(expected);
  });
});

describe("meetingTitle", () => {
  it.each([
    [new Date(2026, 11, 16, 15, 47), "Meeting · 16. Dez., 15:47"],
    [new Date(2026, 2, 1, 9, 5), "Meeting · 1. März, 09:05"],
    [new Date(2027, 8, 30, 0, 0), "Meeting · 30. Sept., 00:00"],
    [new Date(2026, 4, 9, 23, 59), "Meeting · 9. Mai, 23:59"],
  ])("writes %s as a German date with a 24-hour time", (when, title) => {
    expect(meetingTitle(when.getTime())).toBe(title);
  });
});
