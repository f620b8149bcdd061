import { afterAll, describe, expect, it } from "vitest";
import { formatElapsed, formatFileSize, formatRelativeTime, formatSessionTime, markdownPreview } from "./format";
import { formatShortcut, modShortcut } from "./shortcuts";

const savedTz = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = savedTz;
});

describe("time and size texts", () => {
  it.each([
    [0, "00:00"],
    [59_999, "00:59"],
    [61_000, "01:01"],
    [3_600_000, "1:00:00"],
    [-5, "00:00"],
    [Number.NaN, "00:00"],
  ])("formatElapsed(%s)", (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it("formatSessionTime is 00:00 without a start", () => {
    expect(formatSessionTime(5_000, null)).toBe("00:00");
    expect(formatSessionTime(125_000, 5_000)).toBe("02:00");
  });

  it.each([
    [0, "0 KB"],
    [-1, "0 KB"],
    [100, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
  ])("formatFileSize(%s)", (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  const at = (m: number, d: number, h: number, min = 0, y = 2026) => new Date(y, m - 1, d, h, min).getTime();
  const now = at(6, 17, 15, 30); // Wednesday

  it.each([
    [at(6, 17, 15, 29, 2026) + 30_000, "Gerade eben"],
    [at(6, 17, 15, 40), "Gerade eben"],
    [at(6, 17, 15, 5), "Vor 25 Min."],
    [at(6, 17, 9, 0), "Vor 6 Std."],
    [at(6, 16, 23, 50), "Gestern"],
    [at(6, 13, 12), "Sa"],
    [at(6, 2, 12), "2. Juni"],
    [at(11, 30, 12, 0, 2025), "30. Nov. 2025"],
  ])("formatRelativeTime %#", (time, text) => expect(formatRelativeTime(time, now)).toBe(text));
});

describe("shortcut display", () => {
  it.each([
    ["CommandOrControl+Shift+D", "windows", "Ctrl+Shift+D"],
    ["CommandOrControl+Shift+D", "macos", "⌘⇧D"],
    ["ctrl+backslash", "windows", "Ctrl+\\"],
    ["super+KeyK", "windows", "Win+K"],
    ["super+KeyK", "linux", "Super+K"],
    ["Shift + Alt + Cmd + Digit3", "windows", "Ctrl+Alt+Shift+3"],
    ["shift+option+cmd+ctrl+f5", "macos", "⌘⌃⌥⇧F5"],
    ["Ctrl+Cmd+Enter", "windows", "Ctrl+Enter"],
    ["alt+return", "macos", "⌥↵"],
    ["ctrl+pagedown", "linux", "Ctrl+PgDn"],
    ["ctrl++space", "windows", "Ctrl+Space"],
    ["ctrl+mediaplay", "windows", "Ctrl+Mediaplay"],
  ] as const)("%s on %s", (accelerator, platform, text) => {
    expect(formatShortcut(accelerator, platform)).toBe(text);
  });

  it("modShortcut uses the command modifier of the platform", () => {
    expect(modShortcut("S", false, "windows")).toBe("Ctrl+S");
    expect(modShortcut("S", false, "macos")).toBe("⌘S");
    expect(modShortcut("D", true, "windows")).toBe("Ctrl+Shift+D");
  });
});

describe("markdownPreview", () => {
  it.each([
    ["## Der **Preis** steht im [Angebot](https://x.test)", "Der Preis steht im Angebot"],
    ["Siehe ![Diagramm](a.png) und $$x^2$$", "Siehe Diagramm und x^2"],
    ["1. eins\n   - zwei\n> drei ~~alt~~", "eins zwei drei alt"],
  ])("%j", (text, preview) => expect(markdownPreview(text)).toBe(preview));

  it("cuts 200 characters to 159 and an ellipsis", () => {
    const preview = markdownPreview("x".repeat(200));
    expect(preview).toBe(`${"x".repeat(159)}…`);
  });
});
