import { useEffect, useState } from "react";
import { HashRouter } from "react-router";
import { toast } from "sonner";
import { db } from "../db";
import { isDamagedDatabase, moveDamagedDatabaseAside } from "../db/hostDriver";
import { preloadMarkdown } from "../shared/markdown";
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

  // Tells where the damaged file went once the new library is open; the notice stays until closed.
  const moveAside = async () => {
    setState({ kind: "loading" });
    try {
      const moved = await moveDamagedDatabaseAside();
      const kept = moved.recovered > 0 ? ` ${moved.recovered} entries could still be read and are in the new library.` : "";
      toast.info("The damaged database was moved aside", {
        description: `It is kept as ${moved.path}.${kept}`,
        duration: Number.POSITIVE_INFINITY,
        closeButton: true,
      });
    } catch (error) {
      console.error("[dashboard] the damaged database could not be moved aside", error);
      setState({ kind: "error", message: errorText(error) });
      return;
    }
    setAttempt((n) => n + 1);
  };

  useEffect(() => {
    let alive = true;
    setState({ kind: "loading" });
    db.ready().then(
      () => {
        if (!alive) return;
        startOnHeldRoute();
        setState({ kind: "ready" });
        // Chats and recaps show formatted from their first paint: the renderer loads once the
        // first page is up.
        setTimeout(preloadMarkdown, 0);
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
        <DashboardErrorScreen
          message={state.message}
          onRetry={() => setAttempt((n) => n + 1)}
          onMoveAside={isDamagedDatabase(state.message) ? () => void moveAside() : undefined}
        />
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
