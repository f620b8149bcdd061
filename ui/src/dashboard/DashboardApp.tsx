import { useEffect, useState } from "react";
import { HashRouter } from "react-router";
import { db } from "../db";
import "./dashboard.css";
import { DashboardShell } from "./DashboardShell";
import { takeHeldRoute } from "./heldRoute";
import { normalizeRoute } from "./navigation";
import { DashboardToaster } from "./DashboardToaster";
import { DashboardErrorScreen, DashboardLoadingScreen, errorText } from "./PageStates";

type LoadState = { kind: "loading" } | { kind: "ready" } | { kind: "error"; message: string };

/**
 * The frame starts on the page the host asked for while it was loading, so the router begins
 * there (nothing can be clicked before, and no start redirect undoes it).
 */
function startOnHeldRoute(): void {
  const held = takeHeldRoute();
  if (held !== null) window.history.replaceState(window.history.state, "", `#${normalizeRoute(held)}`);
}

/** The dashboard window: opens the library, then the menu and one page at a time. */
export default function DashboardApp() {
  const [attempt, setAttempt] = useState(0);
  const [state, setState] = useState<LoadState>({ kind: "loading" });

  useEffect(() => {
    let alive = true;
    setState({ kind: "loading" });
    db.ready().then(
      () => {
        if (!alive) return;
        startOnHeldRoute();
        setState({ kind: "ready" });
      },
      (error: unknown) => {
        if (!alive) return;
        console.error("[dashboard] database failed to open", error);
        setState({ kind: "error", message: errorText(error) });
      },
    );
    return () => {
      alive = false;
    };
  }, [attempt]);

  return (
    <div data-root="dashboard" className="h-full bg-background text-foreground">
      {state.kind === "loading" && <DashboardLoadingScreen />}
      {state.kind === "error" && (
        <DashboardErrorScreen message={state.message} onRetry={() => setAttempt((n) => n + 1)} />
      )}
      {state.kind === "ready" && (
        <HashRouter>
          <DashboardShell />
        </HashRouter>
      )}
      <DashboardToaster />
    </div>
  );
}
