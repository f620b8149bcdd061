import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FriendlyError } from "../../engine/errors";
import { mockIPC } from "../../host/bridge";
import { OverlayErrorCard } from "./OverlayErrorCard";

let calls: { cmd: string; args: Record<string, unknown> }[];
let failSettings: boolean;

beforeEach(() => {
  calls = [];
  failSettings = false;
  mockIPC((cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === "permissions_open_settings" && failSettings) throw new Error("not supported");
    return null;
  });
});

const error = (kind: FriendlyError["kind"], title = "Das hat nicht geklappt", message = "Versuchen Sie es bitte erneut."): FriendlyError => ({
  kind,
  title,
  message,
});

const names = () => screen.queryAllByRole("button").map((button) => button.textContent || button.getAttribute("aria-label"));

describe("OverlayErrorCard", () => {
  it.each<[string, FriendlyError, string[]]>([
    ["a network error offers retry", error("network"), ["Erneut versuchen", "Fehlermeldung ausblenden"]],
    ["no model offers no retry", error("no-model"), ["Fehlermeldung ausblenden"]],
    [
      "a refused key leads to the provider page instead of retry",
      error("auth", "Zugang abgelehnt", "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“."),
      ["Anbieter öffnen", "Fehlermeldung ausblenden"],
    ],
    ["a missing key leads to the provider page", error("auth", "API-Schlüssel fehlt", "x"), ["Anbieter öffnen", "Fehlermeldung ausblenden"]],
    ["an unknown model leads to the provider page", error("no-model", "Modell nicht gefunden", "x"), ["Anbieter öffnen", "Fehlermeldung ausblenden"]],
    ["a managed-service sign-in failure keeps retry", error("auth", "Antworten sind gerade nicht verfügbar", "x"), ["Erneut versuchen", "Fehlermeldung ausblenden"]],
    [
      "the microphone offers the system settings",
      error("permission", "Mikrofonzugriff nicht erlaubt"),
      ["Erneut versuchen", "Systemeinstellungen öffnen", "Fehlermeldung ausblenden"],
    ],
    [
      "another permission offers the permissions page",
      error("permission", "Zugriff auf die Tonaufnahme nicht erlaubt"),
      ["Erneut versuchen", "Berechtigungen prüfen", "Fehlermeldung ausblenden"],
    ],
  ])("%s", (_name, shown, buttons) => {
    render(<OverlayErrorCard error={shown} onRetry={() => {}} onDismiss={() => {}} />);
    expect(screen.getByRole("alert")).toHaveTextContent(shown.title);
    expect(names()).toEqual(buttons);
  });

  it("without retry and dismiss (as the Listen view passes only dismiss) shows neither", () => {
    render(<OverlayErrorCard error={error("timeout")} />);
    expect(names()).toEqual([]);
  });

  it("shows the German texts of an English error", () => {
    render(<OverlayErrorCard error={error("network", "Connection problem", "x")} />);
    expect(screen.getByRole("alert")).not.toHaveTextContent("Connection problem");
  });

  it("retry and dismiss call their handlers", async () => {
    const onRetry = vi.fn(async () => {});
    const onDismiss = vi.fn();
    render(<OverlayErrorCard error={error("network")} onRetry={onRetry} onDismiss={onDismiss} />);
    await userEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    await userEvent.click(screen.getByRole("button", { name: "Fehlermeldung ausblenden" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string, boolean, { cmd: string; args: Record<string, unknown> }[]]>([
    [
      "system settings open",
      "Mikrofonzugriff nicht erlaubt",
      false,
      [{ cmd: "permissions_open_settings", args: { kind: "microphone" } }],
    ],
    [
      "system settings failing fall back to the permissions page",
      "Mikrofonzugriff nicht erlaubt",
      true,
      [
        { cmd: "permissions_open_settings", args: { kind: "microphone" } },
        { cmd: "open_dashboard", args: { route: "/permissions" } },
      ],
    ],
    ["the permissions page opens in the dashboard", "Zugriff auf die Tonaufnahme nicht erlaubt", false, [{ cmd: "open_dashboard", args: { route: "/permissions" } }]],
    ["a refused key opens the provider page", "Zugang abgelehnt", false, [{ cmd: "open_dashboard", args: { route: "/dev-space" } }]],
  ])("%s", async (_name, title, fails, expected) => {
    failSettings = fails;
    render(<OverlayErrorCard error={error(title === "Zugang abgelehnt" ? "auth" : "permission", title)} />);
    await userEvent.click(screen.getAllByRole("button")[0]!);
    await act(async () => {});
    expect(calls).toEqual(expected);
  });
});
