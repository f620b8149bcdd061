import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => [] as { kind: string; message: string; description?: string }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (message: string, options?: { description?: string }) =>
    toasts.push({ kind, message, description: options?.description });
  return { toast: Object.assign(record("info"), { success: record("success"), error: record("error") }) };
});

import { db, type Prompt } from "../../../db";
import { EngineError } from "../../../engine/errors";
import type { GeneratePrompt } from "./GeneratePromptDialog";
import { PromptsPage } from "./PromptsPage";

beforeEach(async () => {
  await db.wipe();
  toasts.length = 0;
});

type User = ReturnType<typeof userEvent.setup>;

async function renderPage(generatePrompt?: GeneratePrompt) {
  render(<PromptsPage generatePrompt={generatePrompt} />);
  await screen.findByRole("list", { name: "Listen modes in tab order" });
}

const rowOf = (name: string) =>
  screen.getAllByRole("listitem").find((li) => li.hasAttribute("data-prompt-id") && within(li).queryByText(name, { exact: true }))!;

async function menuItem(user: User, name: string, item: string) {
  await user.click(screen.getByRole("button", { name: `Actions for ${name}` }));
  return screen.getByRole("menuitem", { name: item });
}

const modeNames = () =>
  within(screen.getByRole("list", { name: "Listen modes in tab order" }))
    .getAllByRole("listitem")
    .map((li) => li.querySelector("p")?.textContent);

const stored = async (name: string): Promise<Prompt> => (await db.prompts.list()).find((p) => p.name === name)!;

describe("PromptsPage", () => {
  it("creates, edits and deletes the user's prompts; built-ins have no delete", async () => {
    const user = userEvent.setup();
    await renderPage();
    expect(screen.getByText("No custom prompts yet")).toBeInTheDocument();

    await user.click(screen.getAllByRole("button", { name: "New prompt" })[0]);
    const dialog = screen.getByRole("dialog", { name: "New prompt" });
    const create = within(dialog).getByRole("button", { name: "Create prompt" });
    expect(create).toBeDisabled();
    await user.type(within(dialog).getByLabelText("Name"), "  Sales discovery coach ");
    expect(create).toBeDisabled();
    await user.type(within(dialog).getByLabelText("Instructions"), "Listen for objections.");
    expect(within(dialog).getByText("22 chars · ~6 tokens")).toBeInTheDocument();
    // A context chosen before switching to Ask only is not stored.
    await user.selectOptions(within(dialog).getByLabelText("Listen auto-detection"), "meeting");
    await user.click(within(dialog).getByRole("radio", { name: "Ask" }));
    expect(within(dialog).queryByLabelText("Listen auto-detection")).toBeNull();
    await user.click(create);

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const created = await stored("Sales discovery coach");
    expect(created).toMatchObject({ scope: "ask", content: "Listen for objections.", builtIn: false });
    expect(created.listenContext).toBeUndefined();
    expect(toasts.at(-1)).toMatchObject({ kind: "success", message: "Prompt created" });
    await screen.findByText("Sales discovery coach");

    // Reopened unchanged: nothing to save.
    await user.click(within(rowOf("Sales discovery coach")).getByText("Sales discovery coach"));
    const editor = screen.getByRole("dialog", { name: "Edit “Sales discovery coach”" });
    const save = within(editor).getByRole("button", { name: "Save changes" });
    expect(save).toBeDisabled();
    await user.type(within(editor).getByLabelText("Instructions"), " Stay brief.");
    await user.click(save);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((await stored("Sales discovery coach")).content).toBe("Listen for objections. Stay brief.");
    expect(toasts.at(-1)?.message).toBe("Prompt saved");

    await user.click(screen.getByRole("button", { name: "Actions for General Assistant" }));
    expect(screen.queryByRole("menuitem", { name: "Delete" })).toBeNull();
    expect(screen.getByRole("menuitem", { name: "Restore default" })).toBeDisabled();
    await user.keyboard("{Escape}");

    await user.click(await menuItem(user, "Sales discovery coach", "Delete"));
    const confirm = screen.getByRole("dialog", { name: "Delete “Sales discovery coach”?" });
    await user.click(within(confirm).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("Sales discovery coach")).toBeNull());
    expect(await stored("Sales discovery coach")).toBeUndefined();
    expect(toasts.at(-1)).toMatchObject({ kind: "success", message: "Prompt deleted" });
  });

  it("orders the Listen modes, makes Ask-only prompts work in Listen first and stops at six", async () => {
    const user = userEvent.setup();
    await db.prompts.create({ name: "Sales discovery coach", content: "Handle objections.", scope: "ask" });
    await db.prompts.create({ name: "Pricing", content: "Prices.", scope: "ask" });
    await renderPage();
    expect(modeNames()).toEqual(["General", "Interview", "Coding", "Translate", "Meeting"]);
    expect(screen.getByText("5/6")).toBeInTheDocument();
    expect(screen.getByText("Auto-selected for coding conversations")).toBeInTheDocument();

    await user.click(await menuItem(user, "Sales discovery coach", "Make Listen mode"));
    await waitFor(() => expect(modeNames()).toHaveLength(6));
    expect((await stored("Sales discovery coach")).scope).toBe("both");
    expect(modeNames()[5]).toBe("Sales discovery coach");
    expect(screen.getByText("Tab “Sales discovery”")).toBeInTheDocument();
    expect(within(rowOf("Sales discovery coach")).getByText("Listen tab 6")).toBeInTheDocument();
    expect(toasts.at(-1)?.message).toBe("“Sales discovery coach” is now a Listen mode");

    const select = screen.getByRole("combobox", { name: "Add a Listen mode" });
    expect(select).toBeDisabled();
    expect(within(select).getByRole("option", { name: "Maximum of 6 reached" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Actions for Pricing" }));
    expect(screen.getByRole("menuitem", { name: "Listen modes full (6)" })).toBeDisabled();
    await user.keyboard("{Escape}");

    expect(screen.getByRole("button", { name: "Move General up" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Move Sales discovery coach down" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Move Sales discovery coach up" }));
    await waitFor(() => expect(modeNames()[4]).toBe("Sales discovery coach"));
    expect((await db.prompts.listenModes()).map((p) => p.name)).toEqual([
      "General", "Interview", "Coding", "Translate", "Sales discovery coach", "Meeting",
    ]);

    await user.click(screen.getByRole("button", { name: "Remove Coding from Listen modes" }));
    await waitFor(() => expect(modeNames()).toHaveLength(5));
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Add a Listen mode" })).toBeEnabled());
    expect(screen.getByRole("option", { name: "Pricing (Ask only)" })).toBeInTheDocument();
    await user.selectOptions(screen.getByRole("combobox", { name: "Add a Listen mode" }), "Pricing (Ask only)");
    await waitFor(() => expect(modeNames().at(-1)).toBe("Pricing"));
    expect((await stored("Pricing")).scope).toBe("both");
    expect(toasts.map((t) => t.message)).toContain("“Pricing” now works in Ask and Listen");

    vi.spyOn(db.prompts, "setListenModes").mockRejectedValueOnce(new Error("database is locked"));
    await user.click(await menuItem(user, "Pricing", "Remove from Listen modes"));
    await waitFor(() =>
      expect(toasts.at(-1)).toEqual({ kind: "error", message: "Couldn't update Listen modes", description: "database is locked" }),
    );
    expect(modeNames().at(-1)).toBe("Pricing");
  });

  it("edits a built-in with a knowledge file and restores it with its file and tab kept", async () => {
    const user = userEvent.setup();
    await db.files.create({ name: "Pricing sheet.md", size: 2048, text: "x".repeat(400) });
    await db.files.create({ name: "CV.txt", size: 100, text: "Jane" });
    await renderPage();

    await user.click(within(rowOf("Coding")).getByText("Coding"));
    const editor = screen.getByRole("dialog", { name: "Edit “Coding”" });
    expect(within(editor).getByText(/^Built-in prompt/)).toBeInTheDocument();
    await user.click(within(editor).getByRole("button", { name: "From library" }));
    await user.type(screen.getByRole("searchbox", { name: "Search files" }), "pricing");
    const library = screen.getByRole("listbox", { name: "Library files" });
    expect(within(library).getAllByRole("option")).toHaveLength(1);
    expect(within(library).getByText("2.0 KB · 100 tokens")).toBeInTheDocument();
    await user.click(within(library).getByRole("option"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox", { name: "Library files" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Edit “Coding”" })).toBeInTheDocument();
    const attached = within(editor).getByRole("list", { name: "Attached knowledge files" });
    expect(within(attached).getByText("Pricing sheet.md")).toBeInTheDocument();
    expect(within(editor).getByText("~100 tokens per answer")).toBeInTheDocument();
    const field = within(editor).getByLabelText("Instructions");
    await user.clear(field);
    await user.type(field, "Only code.");
    await user.click(within(editor).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(within(rowOf("Coding")).getByText("Edited")).toBeInTheDocument());
    expect(within(rowOf("Coding")).getByText("1 Datei")).toBeInTheDocument();

    await user.click(await menuItem(user, "Coding", "Restore default"));
    await user.click(within(screen.getByRole("dialog", { name: "Restore “Coding”?" })).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(within(rowOf("Coding")).queryByText("Edited")).toBeNull());
    const coding = await stored("Coding");
    expect(coding.content).not.toBe("Only code.");
    expect(coding.fileIds).toHaveLength(1);
    expect(within(rowOf("Coding")).getByText("Listen tab 3")).toBeInTheDocument();
    expect(toasts.at(-1)?.message).toBe("Restored the default prompt");
  });

  it("saves without a file deleted while the editor was open, with uploaded files at the end", async () => {
    const user = userEvent.setup();
    const keep = await db.files.create({ name: "Keep.md", size: 10, text: "keep" });
    const gone = await db.files.create({ name: "Gone.md", size: 10, text: "gone" });
    const prompt = await db.prompts.create({ name: "Research", content: "Cite.", fileIds: [gone.id, keep.id] });
    await renderPage();

    await user.click(within(rowOf("Research")).getByText("Research"));
    const editor = screen.getByRole("dialog", { name: "Edit “Research”" });
    await within(editor).findByText("Gone.md");
    await act(() => db.files.remove(gone.id));
    await within(editor).findByText("1 attached file(s) no longer exist and will be dropped on save.");
    expect(within(editor).queryByText("Gone.md")).toBeNull();
    // Uploads are attached at the end; a failed file is announced on its own.
    fireEvent.change(screen.getByTestId("knowledge-upload"), {
      target: { files: [new File(["Agenda"], "agenda.txt", { type: "text/plain" }), new File([], "empty.txt", { type: "text/plain" })] },
    });
    await within(editor).findByText("agenda.txt");
    expect(toasts.map((t) => [t.kind, t.message])).toEqual([
      ["success", "Added agenda.txt"],
      ["error", "Couldn't add empty.txt"],
    ]);
    await user.type(within(editor).getByLabelText("Name"), " notes");
    await user.click(within(editor).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const agenda = (await db.files.list()).items.find((f) => f.name === "agenda.txt")!;
    expect((await db.prompts.get(prompt.id))?.fileIds).toEqual([keep.id, agenda.id]);
  });

  it("filters by name and instructions", async () => {
    const user = userEvent.setup();
    await renderPage();
    await user.type(screen.getByRole("searchbox", { name: "Filter prompts" }), "TRANSLAT");
    expect(screen.queryByText("Your prompts")).toBeNull();
    expect(screen.getByText("Built-in")).toBeInTheDocument();
    expect(rowOf("Translator")).toBeDefined();
    expect(rowOf("General Assistant")).toBeUndefined();
    await user.clear(screen.getByRole("searchbox", { name: "Filter prompts" }));
    await user.type(screen.getByRole("searchbox", { name: "Filter prompts" }), "zzz-nothing");
    expect(screen.getByText("No matching prompts")).toBeInTheDocument();
  });
});

describe("PromptsPage drafting", () => {
  it("hands a generated draft to a new prompt, shows failures and aborts a run when closed", async () => {
    const user = userEvent.setup();
    const signals: AbortSignal[] = [];
    let answer: (description: string, signal: AbortSignal) => Promise<{ name: string; content: string }> = async () => ({
      name: "STAR coach",
      content: "You are an interview coach.",
    });
    const generate = vi.fn<GeneratePrompt>((description, signal) => {
      signals.push(signal);
      return answer(description, signal);
    });
    await renderPage(generate);

    await user.click(screen.getByRole("button", { name: "Generate with AI" }));
    let dialog = screen.getByRole("dialog", { name: "Generate a prompt" });
    const text = within(dialog).getByRole("textbox", { name: "Describe the assistant" });
    expect(text).toHaveFocus();
    expect(within(dialog).getByRole("button", { name: "Generate" })).toBeDisabled();
    await user.click(within(dialog).getByRole("button", { name: /STAR method/ }));
    expect(text).toHaveValue("Help me answer behavioural interview questions using the STAR method");
    await user.keyboard("{Control>}{Enter}{/Control}");

    const editor = await screen.findByRole("dialog", { name: "New prompt" });
    expect(generate).toHaveBeenCalledWith("Help me answer behavioural interview questions using the STAR method", expect.any(AbortSignal));
    expect(within(editor).getByLabelText("Name")).toHaveValue("STAR coach");
    expect(within(editor).getByLabelText("Instructions")).toHaveValue("You are an interview coach.");
    expect(within(editor).getByRole("radio", { name: "Ask & Listen" })).toHaveAttribute("aria-checked", "true");
    await user.click(within(editor).getByRole("button", { name: "Cancel" }));

    answer = async () => {
      throw new EngineError({ kind: "network", title: "Connection problem", message: "Offline" });
    };
    await user.click(screen.getByRole("button", { name: "Generate with AI" }));
    dialog = screen.getByRole("dialog", { name: "Generate a prompt" });
    expect(within(dialog).getByRole("textbox", { name: "Describe the assistant" })).toHaveValue("");
    await user.type(within(dialog).getByRole("textbox", { name: "Describe the assistant" }), "Sales calls");
    await user.click(within(dialog).getByRole("button", { name: "Generate" }));
    expect(await within(dialog).findByRole("alert")).toBeInTheDocument();

    answer = (_, signal) =>
      new Promise((_, reject) => signal.addEventListener("abort", () => reject(new EngineError({ kind: "aborted", title: "", message: "" }))));
    fireEvent.click(within(dialog).getByRole("button", { name: "Generate" }));
    expect(await within(dialog).findByRole("button", { name: "Generating…" })).toBeDisabled();
    expect(within(dialog).queryByRole("alert")).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(signals.at(-1)?.aborted).toBe(true);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.queryByRole("dialog", { name: "New prompt" })).toBeNull();
  });
});
