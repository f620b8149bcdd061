import { Suspense, useEffect, useRef, useState, type CSSProperties } from "react";
import { ErrorBoundary } from "react-error-boundary";
import { useLocation, useNavigate } from "react-router";
import { EVENTS } from "../host/ipc";
import { useHostEvent } from "../host/events";
import { cn } from "../shared/cn";
import { releaseHeldRoute, routeOf } from "./heldRoute";
import { getDashboardOs } from "./kit/hooks";
import { normalizeRoute, routeTitle } from "./navigation";
import { PageErrorFallback, PageSkeleton } from "./PageStates";
import { DashboardRoutes, retryFailedPages } from "./routes";
import { Sidebar } from "./Sidebar";

/** How far the main area scrolls before the top bar gets its border and backdrop. */
export const SCROLLED_AFTER_PX = 56;

const IS_MAC = getDashboardOs() === "macos";
const TOOLBAR_HEIGHT = IS_MAC ? "2.75rem" : "1rem";

/**
 * Follows the host's requests to open a page ("lumeray://navigate" {route}). The frame starts on
 * a request kept while it was loading (DashboardApp); one kept while this listener was being set
 * up is followed once it is in place.
 */
function useNavigateRequests(): void {
  const navigate = useNavigate();
  useHostEvent<unknown>(
    EVENTS.navigate,
    (payload) => void navigate(normalizeRoute(routeOf(payload))),
    () => {
      const held = releaseHeldRoute();
      if (held !== null) void navigate(normalizeRoute(held), { replace: true });
    },
  );
}

export function DashboardShell() {
  const { pathname } = useLocation();
  const mainRef = useRef<HTMLElement>(null);
  const [scrolled, setScrolled] = useState(false);
  useNavigateRequests();

  useEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
    setScrolled(false);
  }, [pathname]);

  return (
    <div className="flex h-full min-h-0">
      <Sidebar />
      <main
        ref={mainRef}
        onScroll={(event) => setScrolled(event.currentTarget.scrollTop > SCROLLED_AFTER_PX)}
        style={{ "--toolbar-h": TOOLBAR_HEIGHT } as CSSProperties}
        className="relative min-w-0 flex-1 overflow-y-auto [scrollbar-gutter:stable]"
      >
        <div
          data-drag-region=""
          data-scrolled={scrolled || undefined}
          className={cn(
            "sticky top-0 z-20 flex h-(--toolbar-h) items-center justify-center border-b transition-colors",
            scrolled ? "border-border bg-background/80 backdrop-blur-md" : "border-transparent",
          )}
        >
          {IS_MAC && (
            <span
              className={cn(
                "text-[13px] font-semibold transition-opacity",
                scrolled ? "opacity-100" : "opacity-0",
              )}
            >
              {routeTitle(pathname)}
            </span>
          )}
        </div>
        <ErrorBoundary FallbackComponent={PageErrorFallback} resetKeys={[pathname]} onReset={retryFailedPages}>
          <Suspense fallback={<PageSkeleton />}>
            <DashboardRoutes />
          </Suspense>
        </ErrorBoundary>
      </main>
    </div>
  );
}
