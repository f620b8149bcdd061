import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storeRecord } from "../dashboard/pages/interviews/testRecords";
import { installBrowserMocks, simulatedCommands } from "../dev/installBrowserMocks";
import { usePrepStore } from "../interview/usePrepStore";
import { CV_MAX_BYTES, pickedFileName } from "./CvPicker";
import { mobileRoutes } from "./routes";

// The CV picker on the preparation page, against the simulator with a phone host's file
// dialog and file plugin played by the commands registered here.

const CV_TEXT = "Maria Beispiel\nProduktmanagerin, fünf Jahre Erfahrung in der Logistik.";
let calls: string[] = [];

function phoneFiles(picked: string | null, size: number, read: () => unknown = () => [...new TextEncoder().encode(CV_TEXT)]) {
  simulatedCommands.set("plugin:dialog|open", (args) => {
    calls.push("open");
    expect(args.options).toMatchObject({ multiple: false, filters: [{ name: "Lebenslauf", extensions: ["pdf", "docx", "txt", "md"] }] });
    return picked;
  });
  simulatedCommands.set("plugin:fs|stat", (args) => {
    calls.push(`stat ${String(args.path)}`);
    return { size, isFile: true };
  });
  simulatedCommands.set("plugin:fs|read_file", (args) => {
    calls.push(`read ${String(args.path)}`);
    return read();
  });
}

async function openCvStage(change: Parameters<typeof storeRecord>[0] = () => {}) {
  const record = await storeRecord(change);
  const router = createMemoryRouter(mobileRoutes(), { initialEntries: [`/interviews/${record.id}/cv`] });
  render(<RouterProvider router={router} />);
  return record;
}

const findPicker = () => screen.findByRole("button", { name: "Lebenslauf aus Dateien wählen" });

const cvOf = (id: string) => usePrepStore.getState().records[id]?.cv;

beforeEach(async () => {
  window.history.replaceState({}, "", "/?window=mobile");
  await installBrowserMocks();
  await usePrepStore.getState().remove().catch(() => {});
  calls = [];
});

afterEach(() => {
  window.history.replaceState({}, "", "/");
});

describe("mobile CV picker", () => {
  it.each([
    ["/var/mobile/Documents/Lebenslauf%20Maria%20B%C3%A4r.txt", "Lebenslauf Maria Bär.txt"],
    ["C:\\Users\\maria\\cv.docx", "cv.docx"],
    ["file:///private/var/mobile/", "Lebenslauf.pdf"],
    ["/docs/100%echt.md", "100%echt.md"],
  ])("names %s as %s", (path, name) => {
    expect(pickedFileName(path)).toBe(name);
  });

  it("sits before the hidden file input, reads a file of exactly 20 MB and hands it to the preparation", async () => {
    phoneFiles("/var/mobile/Documents/Lebenslauf%20Maria.txt", CV_MAX_BYTES);
    const record = await openCvStage();
    const picker = await findPicker();
    const input = document.querySelector('.prep-page input[type="file"]');
    expect(input?.previousElementSibling?.contains(picker)).toBe(true);

    fireEvent.click(picker);
    await waitFor(() => expect(cvOf(record.id)?.status).toBe("ready"));
    expect(calls).toEqual([
      "open",
      "stat /var/mobile/Documents/Lebenslauf%20Maria.txt",
      "read /var/mobile/Documents/Lebenslauf%20Maria.txt",
    ]);
    expect(cvOf(record.id)?.input).toMatchObject({ mode: "file", fileName: "Lebenslauf Maria.txt", text: CV_TEXT });
    expect(cvOf(record.id)?.profile).not.toBeNull();
  });

  it.each([
    ["a file one byte over 20 MB", "/cv.pdf", CV_MAX_BYTES + 1, "Die Datei ist größer als 20 MB. Bitte wählen Sie eine kleinere Datei oder fügen Sie den Text ein.", ["open", "stat /cv.pdf"]],
    ["a file that cannot be read", "/cv.txt", 10, "Die Datei konnte nicht gelesen werden. Ihre Angaben bleiben erhalten. Wählen Sie die Datei erneut oder fügen Sie den Lebenslauftext ein.", ["open", "stat /cv.txt", "read /cv.txt"]],
    ["a cancelled picker", null, 0, null, ["open"]],
  ] as const)("keeps the CV untouched for %s", async (_name, picked, size, message, expected) => {
    phoneFiles(picked, size, () => {
      throw "permission denied";
    });
    const record = await openCvStage();
    const picker = await findPicker();
    fireEvent.click(picker);
    if (message) await screen.findByText(message);
    else await waitFor(() => expect(picker).toBeEnabled());
    expect(calls).toEqual(expected);
    expect(cvOf(record.id)?.status).toBe("empty");
  });

  it("asks before replacing an edited summary and stops on no", async () => {
    phoneFiles("/cv.txt", 10);
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const record = await openCvStage((r) => {
      r.cv = { ...r.cv, status: "ready", edited: true, profile: { headline: "Eigene Zeile", summary: "", experience: [], skills: [], achievements: [], education: [], languages: [], uncertain: [] } };
    });
    const picker = await findPicker();
    fireEvent.click(picker);
    expect(confirm).toHaveBeenCalledWith(
      "Ihre bearbeitete Zusammenfassung durch den neuen Lebenslauf ersetzen? Ihre bisherigen Eingaben bleiben bis zur erfolgreichen Zusammenfassung erhalten.",
    );
    await waitFor(() => expect(picker).toBeEnabled());
    expect(calls).toEqual([]);
    expect(cvOf(record.id)?.profile?.headline).toBe("Eigene Zeile");
  });

  it("leaves the page alone in paste mode and on other stages", async () => {
    const record = await openCvStage((r) => void (r.cv.input.mode = "paste"));
    await screen.findByLabelText("Lebenslauftext");
    expect(screen.queryByRole("button", { name: "Lebenslauf aus Dateien wählen" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Datei hochladen" }));
    await findPicker();
    fireEvent.click(screen.getByRole("button", { name: "Zurück" }));
    await screen.findByRole("heading", { level: 2, name: "Position" });
    await waitFor(() => expect(document.querySelector(".mobile-cv-slot")).toBeNull());
    expect(cvOf(record.id)?.input.mode).toBe("file");
  });
});
