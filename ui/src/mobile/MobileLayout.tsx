// The shell around every screen: the main area (or the shell's loading state) and the bottom tab bar.
import { createContext, useContext } from "react";
import { Link, Outlet, useLocation } from "react-router";
import { Button } from "../shared";

export type ShellLoad = { state: "loading" | "ready" | "failed"; retry: () => void };

export const ShellLoadContext = createContext<ShellLoad>({ state: "ready", retry: () => {} });

export const SHELL_TEXTS = {
  loading: "Ihre Gespräche werden geladen …",
  failed:
    "Ihre Angaben konnten nicht geladen werden. Sie bleiben auf diesem Gerät gespeichert. Bitte versuchen Sie es erneut.",
  retry: "Erneut versuchen",
  navigation: "Hauptnavigation",
  preparation: "Vorbereitung",
  conversation: "Gespräch",
} as const;

function TabBar() {
  const { pathname } = useLocation();
  const tabs = [
    { to: "/interviews", label: SHELL_TEXTS.preparation, active: pathname.startsWith("/interviews") },
    { to: "/conversation", label: SHELL_TEXTS.conversation, active: pathname === "/conversation" || pathname.startsWith("/meetings/") },
  ];
  return (
    <nav aria-label={SHELL_TEXTS.navigation} className="mobile-tabbar">
      {tabs.map((tab) => (
        <Link
          key={tab.to}
          to={tab.to}
          className="mobile-tab"
          data-active={tab.active || undefined}
          aria-current={tab.active ? "page" : undefined}
        >
          {tab.label}
        </Link>
      ))}
    </nav>
  );
}

export function MobileLayout() {
  const load = useContext(ShellLoadContext);
  return (
    <div className="mobile-shell">
      <main className="mobile-main">
        {load.state === "ready" ? (
          <Outlet />
        ) : load.state === "loading" ? (
          <p role="status" className="mobile-page mobile-muted">
            {SHELL_TEXTS.loading}
          </p>
        ) : (
          <div className="mobile-page">
            <div role="alert" className="mobile-error mobile-stack-tight">
              <p>{SHELL_TEXTS.failed}</p>
              <div>
                <Button variant="outline" onClick={load.retry}>
                  {SHELL_TEXTS.retry}
                </Button>
              </div>
            </div>
          </div>
        )}
      </main>
      <TabBar />
    </div>
  );
}
