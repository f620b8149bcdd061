import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

import { mockIPC } from "../host/bridge";
import { copyToClipboard } from "./clipboard";
import { ConfirmDialog, useConfirm, type ConfirmDialogProps } from "./confirm";
import { saveTextFile, saveTextFileWithToast } from "./files";
import { openExternalLink } from "./links";
import { safeStorage } from "./safeStorage";
import { clampProgress } from "./ui/misc";
import { cn } from "./cn";
import { buttonClasses } from "./ui/button";

beforeEach(() => {
  toast.success.mockReset();
  toast.error.mockReset();
});

describe("cn", () => {
  it.each([
    ["a caller's display replaces the component's", ["grid gap-4", "flex flex-col"], "gap-4 flex flex-col"],
    ["a caller's height replaces the size's", ["h-8 px-3", "h-7 text-xs"], "px-3 h-7 text-xs"],
    ["responsive widths of the same breakpoint merge", ["max-w-[calc(100%-2rem)] sm:max-w-lg", "sm:max-w-[600px]"], "max-w-[calc(100%-2rem)] sm:max-w-[600px]"],
    ["colours and sizes of text are different properties", ["text-sm text-muted-foreground", "text-[12.5px]"], "text-muted-foreground text-[12.5px]"],
    ["empty values are skipped", ["a", false, null, undefined, "", "b"], "a b"],
  ] as const)("%s", (_name, input, expected) => {
    expect(cn(...input)).toBe(expected);
  });

  it("lets a small button's own height through", () => {
    const classes = buttonClasses("outline", "sm", "h-7 text-xs").split(" ");
    expect(classes).toContain("h-7");
    expect(classes).not.toContain("h-8");
    expect(classes).not.toContain("text-sm");
  });
});

describe("safeStorage", () => {
  it("never throws when the storage refuses", () => {
    const refuse = () => {
      throw new DOMException("denied", "SecurityError");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(refuse);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(refuse);
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(refuse);
    expect(safeStorage.getItem("lumeray.settings")).toBeNull();
    expect(() => safeStorage.setItem("lumeray.settings", "{}")).not.toThrow();
    expect(() => safeStorage.removeItem("lumeray.settings")).not.toThrow();
  });

  it("never throws when reaching the storage itself throws", () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(safeStorage.getItem("k")).toBeNull();
    expect(() => safeStorage.setItem("k", "v")).not.toThrow();
  });

  it("reads back what it wrote", () => {
    safeStorage.setItem("lumeray.test", "1");
    expect(safeStorage.getItem("lumeray.test")).toBe("1");
    safeStorage.removeItem("lumeray.test");
    expect(safeStorage.getItem("lumeray.test")).toBeNull();
  });
});

function Harness(props: Partial<ConfirmDialogProps>) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <span data-testid="state">{open ? "open" : "closed"}</span>
      <ConfirmDialog title="Alle gespeicherten Daten löschen?" open={open} onOpenChange={setOpen} {...props} />
    </>
  );
}

const confirmButton = () => screen.getByRole("button", { name: "Bestätigen" });
const cancelButton = () => screen.getByRole("button", { name: "Abbrechen" });

describe("ConfirmDialog", () => {
  it("enables confirming for the typed word in any case, trimmed, with umlauts or their spelling out", async () => {
    const user = userEvent.setup();
    render(<Harness typedConfirmation="LÖSCHEN" />);
    const input = screen.getByLabelText("Geben Sie LÖSCHEN zur Bestätigung ein.");
    expect(input).toHaveFocus();
    expect(confirmButton()).toBeDisabled();
    for (const [typed, enabled] of [
      ["LÖSCHEN ", true],
      ["löschen", true],
      ["Löschen", true],
      ["LOESCHEN", true],
      ["loeschen", true],
      ["LOSCHEN", false],
      ["LÖSCHE", false],
      ["LÖSCHEN!", false],
    ] as const) {
      await user.clear(input);
      await user.type(input, typed);
      expect(confirmButton().hasAttribute("disabled"), typed).toBe(!enabled);
    }
  });

  it("Enter confirms only once the word matches", async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    render(<Harness typedConfirmation="LÖSCHEN" onConfirm={onConfirm} />);
    const input = screen.getByRole("textbox");
    await user.type(input, "LÖSCH{Enter}");
    expect(onConfirm).not.toHaveBeenCalled();
    await user.type(input, "EN{Enter}");
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.getByTestId("state")).toHaveTextContent("closed"));
  });

  it("ignores Escape, outside clicks and Cancel while busy, and stays open and usable after a failure", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail!: (error: Error) => void;
    const onConfirm = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    render(<Harness onConfirm={onConfirm} />);
    expect(confirmButton()).toHaveFocus();
    fireEvent.click(confirmButton());
    await waitFor(() => expect(cancelButton()).toBeDisabled());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.pointerDown(document.body);
    fireEvent.click(cancelButton());
    fireEvent.click(confirmButton());
    expect(screen.getByTestId("state")).toHaveTextContent("open");
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await act(async () => fail(new Error("disk full")));
    expect(errors).toHaveBeenCalledWith("[dashboard] confirm action failed", expect.any(Error));
    expect(screen.getByTestId("state")).toHaveTextContent("open");
    expect(confirmButton()).toBeEnabled();
    expect(cancelButton()).toBeEnabled();
    fireEvent.click(cancelButton());
    expect(screen.getByTestId("state")).toHaveTextContent("closed");
  });
});

describe("useConfirm", () => {
  it("answers true on confirm, false on cancel, and a second ask answers the first with false", async () => {
    let ask!: ReturnType<typeof useConfirm>[0];
    function Asker() {
      const [askFn, dialog] = useConfirm();
      ask = askFn;
      return <>{dialog}</>;
    }
    render(<Asker />);

    let first!: Promise<boolean>;
    act(() => void (first = ask({ title: "Erste Frage" })));
    let second!: Promise<boolean>;
    act(() => void (second = ask({ title: "Zweite Frage", confirmLabel: "Ja" })));
    await expect(first).resolves.toBe(false);
    expect(screen.getByText("Zweite Frage")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Ja" }));
    await expect(second).resolves.toBe(true);

    let third!: Promise<boolean>;
    act(() => void (third = ask({ title: "Dritte Frage" })));
    fireEvent.click(await screen.findByRole("button", { name: "Abbrechen" }));
    await expect(third).resolves.toBe(false);
  });
});

describe("saveTextFile", () => {
  it.each([
    ["as the user's umask gives", undefined, { path: "/home/u/export.json", contents: "{}" }],
    ["owner-only", { ownerOnly: true }, { path: "/home/u/export.json", contents: "{}", options: { mode: 0o600 } }],
  ])("inside the host asks for a path, then writes the text there %s", async (_case, options, written) => {
    const calls: [string, Record<string, unknown>][] = [];
    mockIPC((cmd, args) => {
      calls.push([cmd, args]);
      return cmd === "plugin:dialog|save" ? "/home/u/export.json" : null;
    });
    await expect(saveTextFile("export.json", "{}", "json", options)).resolves.toBe("/home/u/export.json");
    expect(calls).toEqual([
      ["plugin:dialog|save", { options: { defaultPath: "export.json", filters: [{ name: "JSON", extensions: ["json"] }] } }],
      ["plugin:fs|write_text_file", written],
    ]);
  });

  it("a cancelled save dialog gives null, writes nothing and shows no toast", async () => {
    const calls: string[] = [];
    mockIPC((cmd) => {
      calls.push(cmd);
      return null;
    });
    await expect(saveTextFile("notes.md", "# x", "markdown")).resolves.toBeNull();
    await saveTextFileWithToast("notes.md", "# x", "markdown");
    expect(calls).toEqual(["plugin:dialog|save", "plugin:dialog|save"]);
    expect(toast.success).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("a failed write shows the error toast", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    mockIPC((cmd) => {
      if (cmd === "plugin:dialog|save") return "/root/x.txt";
      throw "forbidden path: /root/x.txt";
    });
    await saveTextFileWithToast("x.txt", "x", "text");
    expect(toast.error).toHaveBeenCalledWith("Die Datei konnte nicht gespeichert werden. Versuchen Sie es erneut.", {
      description: "Versuchen Sie es bitte erneut.",
    });
  });

  it("in a browser downloads through a link and releases the address after a second", async () => {
    vi.useFakeTimers();
    try {
      const createObjectURL = vi.fn(() => "blob:mock");
      const revokeObjectURL = vi.fn();
      vi.stubGlobal("URL", Object.assign(URL, { createObjectURL, revokeObjectURL }));
      const clicked: string[] = [];
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push(this.download);
      });
      await expect(saveTextFile("notes.txt", "hello", "other")).resolves.toBe("notes.txt");
      expect(clicked).toEqual(["notes.txt"]);
      expect(document.querySelector("a[download]")).toBeNull();
      vi.advanceTimersByTime(999);
      expect(revokeObjectURL).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revokeObjectURL).toHaveBeenCalledWith("blob:mock");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("copyToClipboard", () => {
  it("falls back to the copy command when the clipboard refuses", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: vi.fn().mockRejectedValue(new DOMException("denied", "NotAllowedError")) },
    });
    let copied = "";
    document.execCommand = vi.fn(() => {
      copied = (document.activeElement as HTMLTextAreaElement | null)?.value ?? "";
      return true;
    });
    await expect(copyToClipboard("Antwort")).resolves.toBe(true);
    expect(copied).toBe("Antwort");
    expect(document.querySelector("textarea")).toBeNull();
    expect(toast.success).toHaveBeenCalledWith("In die Zwischenablage kopiert");
  });

  it.each([
    ["the copy command fails", () => false],
    [
      "the fallback throws",
      () => {
        throw new Error("no");
      },
    ],
  ])("reports failure when %s", async (_case, execCommand) => {
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    document.execCommand = vi.fn(execCommand);
    await expect(copyToClipboard("x", "Kopiert")).resolves.toBe(false);
    expect(toast.error).toHaveBeenCalledWith("Das Kopieren hat nicht geklappt. Versuchen Sie es erneut.");
  });
});

describe("openExternalLink", () => {
  it.each(["javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "not a url"])(
    "refuses %s in both paths",
    async (address) => {
      const open = vi.spyOn(window, "open").mockImplementation(() => null);
      await openExternalLink(address);
      const calls: string[] = [];
      mockIPC((cmd) => void calls.push(cmd));
      await openExternalLink(address);
      expect(open).not.toHaveBeenCalled();
      expect(calls).toEqual([]);
      expect(toast.error).toHaveBeenCalledTimes(2);
      expect(toast.error).toHaveBeenCalledWith("Der Link konnte nicht geöffnet werden. Versuchen Sie es erneut.", {
        description: "Versuchen Sie es bitte erneut.",
      });
    },
  );

  it("opens web addresses with the opener inside the host and in a new tab outside", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await openExternalLink("https://example.com/a");
    expect(open).toHaveBeenCalledWith("https://example.com/a", "_blank", "noopener,noreferrer");
    const calls: [string, unknown][] = [];
    mockIPC((cmd, args) => void calls.push([cmd, args]));
    await openExternalLink("mailto:team@example.com");
    expect(calls).toEqual([["plugin:opener|open_url", { url: "mailto:team@example.com" }]]);
  });

  it("shows the error toast when the opener fails", async () => {
    mockIPC(() => {
      throw "Not allowed by scope";
    });
    await expect(openExternalLink("https://example.com")).resolves.toBeUndefined();
    expect(toast.error).toHaveBeenCalledTimes(1);
  });
});

describe("Progress", () => {
  it.each([
    [150, 100],
    [-5, 0],
    [42, 42],
    [null, null],
    [Number.NaN, null],
  ])("clamps %s to %s", (value, expected) => {
    expect(clampProgress(value)).toBe(expected);
  });
});
