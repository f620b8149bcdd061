import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../host/bridge";
import { EVENTS, emitEvent } from "../host/ipc";
import DashboardApp from "./DashboardApp";
import { holdNavigateRequests } from "./heldRoute";

const ready = vi.hoisted(() => ({ fn: (): Promise<void> => Promise.resolve() }));
vi.mock("../db", () => ({ db: { ready: () => ready.fn() } }));
// A page that fails while rendering, to exercise the page error boundary.
vi.mock("./pages/help/HelpPage", () => ({
  HelpPage: () => {
    throw new Error("help exploded");
  },
}));

let commands: string[] = [];

beforeEach(() => {
  window.history.replaceState(null, "", "/");
  commands = [];
  ready.fn = () => Promise.resolve();
  mockIPC(
    (cmd) => {
      commands.push(cmd);
      return cmd === "get_app_version" ? "2.3.4" : null;
    },
    { shouldMockEvents: true },
  );
});

afterEach(() => vi.useRealTimers());

const navigateTo = (route: unknown) => act(() => emitEvent(EVENTS.navigate, { route }));
const frame = () => screen.findByRole("navigation", { name: "Übersicht" });
const atPath = (hash: string) => waitFor(() => expect(window.location.hash).toBe(hash));
const homeHeading = () => screen.findByRole("heading", { level: 1, name: "Vorbereitung" });

describe("dashboard frame", () => {
  it("shows the database error with its message and opens the frame on retry", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    ready.fn = () => Promise.reject(new Error("disk is locked"));
    render(<DashboardApp />);
    expect(screen.getByText("Opening your library…")).toBeInTheDocument();
    expect(await screen.findByText("Couldn't open the local database")).toBeInTheDocument();
    expect(screen.getByText("disk is locked")).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith("[dashboard] database failed to open", expect.any(Error));
    expect(screen.queryByRole("navigation")).toBeNull();

    ready.fn = () => Promise.resolve();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("navigation", { name: "Übersicht" })).toBeInTheDocument();
  });

  it("offers to move a damaged database aside, then opens the empty library and says where the file is", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const moveButton = () => screen.queryByRole("button", { name: "Move the damaged database aside and start empty" });
    ready.fn = () => Promise.reject(new Error("Could not open the database /home/u/.config/app.sorvanta.desktop/lumeray.db: disk is locked"));
    const view = render(<DashboardApp />);
    expect(await screen.findByText("Couldn't open the local database")).toBeInTheDocument();
    expect(moveButton()).toBeNull();
    view.unmount();

    const aside = "/home/u/.config/app.sorvanta.desktop/lumeray.db.damaged-2026-12-16-101500";
    let moved = 0;
    mockIPC(
      (cmd, args) => {
        commands.push(cmd);
        if (cmd !== "plugin:sql|move_aside") return null;
        expect(args).toEqual({ db: "sqlite:lumeray.db" });
        moved += 1;
        ready.fn = () => Promise.resolve();
        return { path: aside, recovered: 12 };
      },
      { shouldMockEvents: true },
    );
    for (const text of ["file is not a database", "database disk image is malformed"]) {
      ready.fn = () => Promise.reject(new Error(`Could not open the database /home/u/.config/app.sorvanta.desktop/lumeray.db: ${text}`));
      const again = render(<DashboardApp />);
      expect(await screen.findByText("Couldn't open the local database")).toBeInTheDocument();
      expect(moveButton()).toBeInTheDocument();
      again.unmount();
    }
    render(<DashboardApp />);
    fireEvent.click(await screen.findByRole("button", { name: "Move the damaged database aside and start empty" }));
    expect(await frame()).toBeInTheDocument();
    expect(moved).toBe(1);
    expect(await screen.findByText("The damaged database was moved aside")).toBeInTheDocument();
    expect(screen.getByText(`It is kept as ${aside}. 12 entries could still be read and are in the new library.`)).toBeInTheDocument();
  });

  it("opens / as the preparation list, follows the host's navigation requests and marks the menu entry", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<DashboardApp />);
    const nav = await frame();
    await atPath("#/interviews");
    expect(within(nav).getAllByRole("link")[0]).toHaveTextContent("Vorbereitung");
    await waitFor(() => expect(within(nav).getByRole("link", { name: "Vorbereitung" })).toHaveAttribute("aria-current", "page"));

    await navigateTo("/");
    expect(await homeHeading()).toBeInTheDocument();
    expect(window.location.hash).toBe("#/home");
    expect(within(nav).queryByRole("link", { current: "page" })).toBeNull();

    await navigateTo("/meetings/42?tab=answers");
    await atPath("#/meetings/42?tab=answers");
    await waitFor(() => expect(within(nav).getByRole("link", { name: "Gespräche" })).toHaveAttribute("aria-current", "page"));
    expect(within(nav).getByRole("link", { name: "Vorbereitung" })).not.toHaveAttribute("aria-current");

    await navigateTo("/Providers");
    await atPath("#/dev-space");
    await navigateTo({ not: "a route" });
    await atPath("#/home");

    // each request is a new history entry: going back returns to the page before
    await act(async () => window.history.back());
    await atPath("#/dev-space");
    expect(screen.getByText("v2.3.4")).toBeInTheDocument();
  });

  it("opens the page asked for while its frame was still loading, then follows requests itself", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let open = (): void => {};
    ready.fn = () => new Promise<void>((resolve) => (open = resolve));
    // As at the window's first show: the request comes before the frame listens.
    holdNavigateRequests();
    await act(async () => {});
    await navigateTo("/home");
    await navigateTo("/files");
    render(<DashboardApp />);
    await navigateTo("/prompts");
    await act(async () => open());
    await frame();
    await atPath("#/prompts");
    await navigateTo("/meetings/7");
    await atPath("#/meetings/7");
    // the kept request replaced the start entry: back leads to the kept page, not further
    await act(async () => window.history.back());
    await atPath("#/prompts");
  });

  it("replaces a page that throws with the fallback until the path changes", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    window.history.replaceState(null, "", "/#/home");
    render(<DashboardApp />);
    await homeHeading();
    fireEvent.click(screen.getByRole("link", { name: "Hilfe" }));
    expect(await screen.findByText("This page hit a problem")).toBeInTheDocument();
    expect(screen.getByText("help exploded")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Hilfe" })).toHaveAttribute("aria-current", "page");

    await navigateTo("/dashboard");
    expect(await homeHeading()).toBeInTheDocument();
    expect(screen.queryByText("This page hit a problem")).toBeNull();
    error.mockRestore();
  });
});

describe("quitting from the sidebar", () => {
  it("asks, broadcasts the request and ends the process itself 6 s later when the overlay does not", async () => {
    const heard: unknown[] = [];
    window.history.replaceState(null, "", "/#/home");
    render(<DashboardApp />);
    await homeHeading();
    await act(() => import("../host/ipc").then(({ onEvent }) => onEvent(EVENTS.quitRequested, (p) => heard.push(p))));
    vi.useFakeTimers();

    fireEvent.click(screen.getByRole("button", { name: "Sorvanta beenden" }));
    fireEvent.click(screen.getByRole("button", { name: "Abbrechen" }));
    await act(async () => {});
    expect(heard).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Sorvanta beenden" }));
    expect(screen.getByRole("dialog", { name: "Sorvanta beenden?" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Beenden" }));
    await act(async () => {});
    expect(heard).toEqual([{}]);
    act(() => vi.advanceTimersByTime(100));
    expect(screen.getByText("Sorvanta wird beendet …")).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(5899));
    expect(commands).not.toContain("exit_app");
    act(() => vi.advanceTimersByTime(1));
    expect(commands.filter((cmd) => cmd === "exit_app")).toHaveLength(1);
  });
});

describe("problem report", () => {
  it("keeps the description across closing and copies it with the diagnostics", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      window.history.replaceState(null, "", "/#/home");
      render(<DashboardApp />);
      await homeHeading();
      fireEvent.click(screen.getByRole("button", { name: "Problem melden" }));
      fireEvent.change(screen.getByPlaceholderText(/Was haben Sie getan/), { target: { value: "  Fenster bleibt leer " } });
      fireEvent.click(screen.getAllByRole("button", { name: "Schließen" })[0]!);
      await act(async () => {});
      expect(screen.queryByRole("dialog")).toBeNull();

      fireEvent.click(screen.getByRole("button", { name: "Problem melden" }));
      expect(screen.getByPlaceholderText(/Was haben Sie getan/)).toHaveValue("  Fenster bleibt leer ");
      expect(screen.getByPlaceholderText(/Was haben Sie getan/)).toHaveFocus();
      fireEvent.click(screen.getByRole("button", { name: "Beschreibung kopieren" }));
      await act(async () => {});
      const report = writeText.mock.calls[0]![0];
      expect(report).toMatch(/^### Was ist passiert\?\nFenster bleibt leer\n\n### Diagnoseinformationen\n```\nSorvanta: 2\.3\.4\n/);
      expect(report.endsWith("```\n")).toBe(true);
      expect(await screen.findByText("Problembeschreibung kopiert")).toBeInTheDocument();
    } finally {
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });
});
