import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../../host/bridge";
import { db } from "../../db";
import { LibraryPicker, matchScore } from "./LibraryPicker";

describe("library picker", () => {
  beforeEach(() => mockIPC(() => null));

  it.each([
    ["", "anything", true],
    ["lbl", "Lebenslauf.pdf", true],
    ["pdf", "Lebenslauf.pdf", true],
    ["xyz", "Lebenslauf.pdf", false],
  ])("%j matches %j: %s", (query, text, matches) => {
    expect(matchScore(query, text) > 0).toBe(matches);
  });

  it("filters the saved files and attaches the chosen ones in the order chosen", async () => {
    const first = await db.files.create({ name: "Lebenslauf.pdf", mime: "application/pdf", size: 2048, text: "cv", autoAttach: false });
    const second = await db.files.create({ name: "Stellenanzeige.txt", mime: "text/plain", size: 512, text: "job", autoAttach: false });
    const onAttach = vi.fn();
    render(<LibraryPicker onAttach={onAttach} />);
    fireEvent.click(screen.getByRole("button", { name: "Gespeicherte Datei anhängen" }));
    await screen.findByText("Stellenanzeige.txt");
    const attach = screen.getByRole("button", { name: /^Anhängen/ });
    expect(attach).toBeDisabled();

    fireEvent.click(screen.getByText("Stellenanzeige.txt"));
    const search = screen.getByRole("textbox", { name: "Dateien durchsuchen …" });
    fireEvent.change(search, { target: { value: "lbnsl" } });
    await waitFor(() => expect(screen.queryByText("Stellenanzeige.txt")).toBeNull());
    fireEvent.keyDown(search, { key: "Enter" });
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("Keine Dateien passend zu „zzz“.")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Anhängen 2" }));
    expect(onAttach).toHaveBeenCalledWith([second!.id, first!.id]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
