// Every page of the dashboard and the old paths that lead to them. Each page is its own chunk,
// loaded the first time its route opens. A page that is not written yet points at the
// not-built placeholder; to plug a page in, replace its `notBuilt(...)` with
// `lazyPage(() => import("./path/to/Module"), "ExportName")`.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { Navigate, Route, Routes } from "react-router";

export type LazyPage = LazyExoticComponent<ComponentType>;

/** A page from a named export of a module. */
export function lazyPage<K extends string>(load: () => Promise<{ [P in K]: ComponentType }>, name: K): LazyPage {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}

function notBuilt(name: string): LazyPage {
  return lazy(() => import("./NotBuiltPage").then((module) => ({ default: module.notBuiltPage(name) })));
}

export interface PageRoute {
  path: string;
  page: LazyPage;
}

export const PAGE_ROUTES: readonly PageRoute[] = [
  { path: "/interviews", page: notBuilt("InterviewsPage") },
  { path: "/interviews/:id/:stage?", page: notBuilt("PreparationPage") },
  { path: "/home", page: lazyPage(() => import("./pages/home/HomePage"), "HomePage") },
  { path: "/conversations", page: notBuilt("ConversationsPage") },
  { path: "/conversations/:id", page: notBuilt("ChatView") },
  { path: "/meetings/:id", page: notBuilt("MeetingView") },
  { path: "/prompts", page: lazyPage(() => import("./pages/prompts/PromptsPage"), "PromptsPage") },
  { path: "/files", page: lazyPage(() => import("./pages/files/FilesPage"), "FilesPage") },
  { path: "/capture", page: lazyPage(() => import("./pages/capture/CapturePage"), "CapturePage") },
  { path: "/settings", page: notBuilt("AppSettingsPage") },
  { path: "/responses", page: notBuilt("ResponsesPage") },
  { path: "/permissions", page: notBuilt("PermissionsPage") },
  { path: "/shortcuts", page: notBuilt("ShortcutsPage") },
  { path: "/dev-space", page: notBuilt("DevSpacePage") },
  { path: "/help", page: lazyPage(() => import("./pages/help/HelpPage"), "HelpPage") },
];

/** Paths that open another one; the redirect replaces the history entry. "*" is any other path. */
export const ROUTE_REDIRECTS: Readonly<Record<string, string>> = {
  "/": "/interviews",
  "/dashboard": "/home",
  "/chats": "/conversations",
  "/system-prompts": "/prompts",
  "/dev": "/dev-space",
  "/audio": "/permissions",
  "/screenshot": "/capture",
  "*": "/home",
};

/** The routed page; the caller supplies the router, the error boundary and the suspense. */
export function DashboardRoutes() {
  return (
    <Routes>
      {PAGE_ROUTES.map(({ path, page: Page }) => (
        <Route key={path} path={path} element={<Page />} />
      ))}
      {Object.entries(ROUTE_REDIRECTS).map(([path, to]) => (
        <Route key={path} path={path} element={<Navigate to={to} replace />} />
      ))}
    </Routes>
  );
}
