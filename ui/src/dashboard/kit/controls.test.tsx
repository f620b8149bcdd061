import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Dialog, DialogContent, DialogTitle } from "../../shared/ui/dialog";
import { RenameDialog } from "./RenameDialog";
import { SearchInput } from "./SearchInput";
import { Segmented, segmentTarget } from "./Segmented";

function SearchInDialog({ onClose }: { onClose: () => void }) {
  const [value, setValue] = useState("preis");
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent aria-describedby={undefined}>
        <DialogTitle>Suche</DialogTitle>
        <SearchInput value={value} onChange={setValue} placeholder="Im Gesprächsprotokoll suchen" />
      </DialogContent>
    </Dialog>
  );
}

describe("SearchInput", () => {
  it("Escape clears a filled field without closing the dialog; on an empty field it passes through", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<SearchInDialog onClose={onClose} />);
    const field = screen.getByRole("searchbox", { name: "Im Gesprächsprotokoll suchen" });
    field.focus();
    await user.keyboard("{Escape}");
    expect(field).toHaveValue("");
    expect(onClose).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the clear button while there is text, the shortcut hint otherwise", async () => {
    const user = userEvent.setup();
    function Harness() {
      const [value, setValue] = useState("");
      return <SearchInput value={value} onChange={setValue} shortcutHint={<kbd>/</kbd>} />;
    }
    render(<Harness />);
    const field = screen.getByRole("searchbox", { name: "Suchen" });
    expect(screen.getByText("/")).toBeInTheDocument();
    await user.type(field, "abc");
    expect(screen.queryByText("/")).toBeNull();
    // Ours is the only clear button: the field is no search input, which engines give one of their own.
    expect(field).not.toHaveAttribute("type", "search");
    expect(screen.getAllByRole("button")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Suche leeren" }));
    expect(field).toHaveValue("");
    expect(field).toHaveFocus();
  });
});

describe("Segmented", () => {
  it.each([
    // key, from, enabled, to
    ["ArrowRight", 0, [true, false, true], 2],
    ["ArrowDown", 2, [true, true, true], 0],
    ["ArrowLeft", 0, [true, true, false], 1],
    ["ArrowUp", 1, [false, true, true], 2],
    ["Home", 2, [false, true, true], 1],
    ["End", 0, [true, true, false], 1],
    ["a", 0, [true, true, true], null],
    ["ArrowRight", 0, [false, false, false], null],
  ] as const)("%s from %i over %j", (key, from, enabled, to) => {
    expect(segmentTarget(key, from, enabled)).toBe(to);
  });

  function Harness({ disabled = false }: { disabled?: boolean }) {
    const [value, setValue] = useState("week");
    return (
      <Segmented
        ariaLabel="Zeitraum"
        value={value}
        onChange={setValue}
        disabled={disabled}
        options={[
          { value: "day", label: "Tag" },
          { value: "week", label: "Woche" },
          { value: "month", label: "Monat", disabled: true },
          { value: "year", label: "Jahr" },
        ]}
      />
    );
  }

  it("is one Tab stop and moves selection and focus with the arrow keys, skipping disabled options", () => {
    render(<Harness />);
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, 0, -1, -1]);
    radios[1].focus();
    fireEvent.keyDown(radios[1], { key: "ArrowRight" });
    expect(screen.getByRole("radio", { name: "Jahr" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("radio", { name: "Jahr" })).toHaveFocus();
    fireEvent.keyDown(radios[3], { key: "ArrowRight" });
    expect(screen.getByRole("radio", { name: "Tag" })).toHaveFocus();
    fireEvent.click(screen.getByRole("radio", { name: "Monat" }));
    expect(screen.getByRole("radio", { name: "Tag" })).toHaveAttribute("aria-checked", "true");
  });

  it("a disabled control reacts to nothing", () => {
    render(<Harness disabled />);
    fireEvent.click(screen.getByRole("radio", { name: "Tag" }));
    fireEvent.keyDown(screen.getByRole("radio", { name: "Woche" }), { key: "ArrowLeft" });
    expect(screen.getByRole("radio", { name: "Woche" })).toHaveAttribute("aria-checked", "true");
  });
});

describe("RenameDialog", () => {
  function Harness({ onSave }: { onSave: (name: string) => Promise<void> }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          öffnen
        </button>
        <span data-testid="state">{open ? "open" : "closed"}</span>
        <RenameDialog open={open} onOpenChange={setOpen} initial="Kundentermin" onSave={onSave} />
      </>
    );
  }

  it("saves the trimmed name with Enter, refuses blank text and stays open when saving fails", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn<(name: string) => Promise<void>>().mockRejectedValueOnce(new Error("busy")).mockResolvedValue();
    render(<Harness onSave={onSave} />);
    await user.click(screen.getByRole("button", { name: "öffnen" }));
    const field = screen.getByRole("textbox", { name: "Name" });
    expect(field).toHaveValue("Kundentermin");
    expect(field).toHaveAttribute("maxLength", "200");

    await user.clear(field);
    await user.type(field, "   ");
    expect(screen.getByRole("button", { name: "Speichern" })).toBeDisabled();
    await user.keyboard("{Enter}");
    expect(onSave).not.toHaveBeenCalled();

    await user.type(field, " Termin mit Anna {Enter}");
    expect(onSave).toHaveBeenLastCalledWith("Termin mit Anna");
    expect(screen.getByTestId("state")).toHaveTextContent("open");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("state")).toHaveTextContent("closed");

    // reopening starts from the initial name again
    await user.click(screen.getByRole("button", { name: "öffnen" }));
    expect(screen.getByRole("textbox", { name: "Name" })).toHaveValue("Kundentermin");
    await act(async () => {});
  });
});
