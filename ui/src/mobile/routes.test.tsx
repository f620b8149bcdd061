import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { storeRecord } from "../dashboard/pages/interviews/testRecords";
import { db } from "../db";
import { usePrepStore } from "../interview/usePrepStore";
import { ShellLoadContext } from "./MobileLayout";
import { mobileRoutes } from "./routes";

// The route table with the real pages on the test database.

function open(entries: string[]) {
  const router = createMemoryRouter(mobileRoutes(), { initialEntries: entries, initialIndex: entries.length - 1 });
  render(<RouterProvider router={router} />);
  return router;
}

const tabs = () => within(screen.getByRole("navigation", { name: "Hauptnavigation" }));

beforeEach(async () => {
  await db.wipe();
  await usePrepStore.getState().remove().catch(() => {});
});

describe("mobile routes", () => {
  it.each(["/", "/irgendwo", "/interviews/a/b/c", "/meetings", "/home"])(
    "sends %s to the interview list in place of the unknown entry",
    async (unknown) => {
      const router = open(["/conversation", unknown]);
      await screen.findByRole("heading", { level: 1, name: "Ihre Vorbereitungen" });
      expect(router.state.location.pathname).toBe("/interviews");
      expect(router.state.historyAction).toBe("REPLACE");
      // The unknown entry was replaced: one step back is the screen before it.
      await act(() => router.navigate(-1));
      expect(router.state.location.pathname).toBe("/conversation");
    },
  );

  it("renders every screen under its route, with its tab highlighted", async () => {
    const record = await storeRecord((r) => void (r.title = "Acme – Entwickler"), true);
    const meeting = await db.meetings.create({ title: "Gespräch mit Acme", interviewId: record.id });
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "them", text: "Warum Acme?", startedAt: meeting.startedAt + 10, endedAt: meeting.startedAt + 20 });
    await db.meetings.update(meeting.id, { status: "ended", endedAt: meeting.startedAt + 30 });

    const cases: { path: string; shows: () => Promise<unknown>; tab: string | null }[] = [
      { path: "/interviews", shows: () => screen.findByRole("link", { name: "Acme – Entwickler" }), tab: "Vorbereitung" },
      { path: `/interviews/${record.id}`, shows: () => screen.findByRole("heading", { level: 2, name: "Unternehmen" }), tab: "Vorbereitung" },
      { path: `/interviews/${record.id}/format`, shows: () => screen.findByRole("heading", { level: 2, name: "Antwortformat" }), tab: "Vorbereitung" },
      { path: "/conversation", shows: () => screen.findByRole("heading", { level: 1, name: "Gespräch" }), tab: "Gespräch" },
      { path: `/meetings/${meeting.id}`, shows: () => screen.findByText("Warum Acme?", { exact: false }), tab: "Gespräch" },
      { path: "/meetings/gone", shows: () => screen.findByText("Dieses Gespräch gibt es nicht mehr."), tab: "Gespräch" },
    ];
    for (const { path, shows, tab } of cases) {
      const view = open([path]);
      await shows();
      const current = tabs()
        .getAllByRole("link")
        .filter((link) => link.getAttribute("aria-current") === "page")
        .map((link) => link.textContent);
      expect({ path, current }).toEqual({ path, current: tab ? [tab] : [] });
      expect(view.state.location.pathname).toBe(path);
      cleanup();
    }
  });

  it("shows a recorded conversation with its start, evaluation section and speakers", async () => {
    const record = await storeRecord((r) => void (r.title = "Acme – Entwickler"), true);
    const meeting = await db.meetings.create({ title: "Gespräch mit Acme", interviewId: record.id });
    const at = meeting.startedAt;
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "you", text: "Ich habe fünf Jahre Erfahrung.", startedAt: at + 50, endedAt: at + 60 });
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "them", text: "Erzählen Sie von sich.", startedAt: at + 10, endedAt: at + 20 });
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "them", text: "Danke.", startedAt: at + 70, endedAt: at + 80, speakerLabel: "Frau Berg" });
    await db.meetings.update(meeting.id, { status: "ended", endedAt: at + 90 });

    open([`/meetings/${meeting.id}`]);
    await screen.findByRole("heading", { level: 1, name: "Gespräch mit Acme" });
    const start = new Date(at);
    const two = (n: number) => String(n).padStart(2, "0");
    screen.getByText(`${two(start.getDate())}.${two(start.getMonth() + 1)}.${start.getFullYear()}, ${two(start.getHours())}:${two(start.getMinutes())}`);
    const evaluation = await screen.findByRole("region", { name: "Gesprächsauswertung" });
    within(evaluation).getByRole("link", { name: "Acme – Entwickler" });
    expect(within(evaluation).getByRole("button", { name: "Auswertung erstellen" })).toBeEnabled();
    const lines = within(screen.getByRole("region", { name: "Mitschrift" }))
      .getAllByRole("listitem")
      .map((line) => line.textContent);
    expect(lines).toEqual(["Gegenüber: Erzählen Sie von sich.", "Sie: Ich habe fünf Jahre Erfahrung.", "Frau Berg: Danke."]);
  });

  it("says so when a conversation has no transcript", async () => {
    const meeting = await db.meetings.create({ title: "Kurzes Gespräch" });
    open([`/meetings/${meeting.id}`]);
    await screen.findByText("Für dieses Gespräch wurde keine Mitschrift gespeichert.");
    await waitFor(() => expect(screen.queryByRole("region", { name: "Gesprächsauswertung" })).toBeNull());
  });

  it("shows the shell's loading and failed states in the main area, with the tab bar and a retry", async () => {
    const retry = vi.fn();
    const router = createMemoryRouter(mobileRoutes(), { initialEntries: ["/conversation"] });
    const { rerender } = render(
      <ShellLoadContext.Provider value={{ state: "loading", retry }}>
        <RouterProvider router={router} />
      </ShellLoadContext.Provider>,
    );
    await screen.findByText("Ihre Gespräche werden geladen …");
    tabs().getByRole("link", { name: "Gespräch" });
    expect(screen.queryByRole("heading", { name: "Gespräch" })).toBeNull();

    rerender(
      <ShellLoadContext.Provider value={{ state: "failed", retry }}>
        <RouterProvider router={router} />
      </ShellLoadContext.Provider>,
    );
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(
      "Ihre Angaben konnten nicht geladen werden. Sie bleiben auf diesem Gerät gespeichert. Bitte versuchen Sie es erneut.",
    );
    within(alert).getByRole("button", { name: "Erneut versuchen" }).click();
    expect(retry).toHaveBeenCalledTimes(1);
  });
});
