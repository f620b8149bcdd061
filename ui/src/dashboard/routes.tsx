// Every page of the dashboard and the old paths that lead to them. Each page is its own chunk,
// loaded the first time its route opens.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { Navigate, Route, Routes } from "react-router";

export type LazyPage = ComponentType;

interface PageModule {
  load: () => Promise<ComponentType>;
  component: LazyExoticComponent<ComponentType>;
  failed: boolean;
}

const modules: PageModule[] = [];

function lazyModule(module: PageModule): LazyExoticComponent<ComponentType> {
  return lazy(() =>
    module.load().then(
      (component) => ({ default: component }),
      (error: unknown) => {
        module.failed = true;
        throw error;
      },
    ),
  );
}

/**
 * A page whose module loads the first time it renders. A failed load reaches the page error
 * boundary and stays failed until the boundary resets, which loads it again: a module that could
 * not be fetched once is not lost for the life of the window.
 */
function loadedPage(load: () => Promise<ComponentType>): LazyPage {
  const module = { load, failed: false } as PageModule;
  module.component = lazyModule(module);
  modules.push(module);
  return function Page() {
    const Loaded = module.component;
    return <Loaded />;
  };
}

/** Forgets failed page loads; the error boundary calls it when it resets. */
export function retryFailedPages(): void {
  for (const module of modules) {
    if (module.failed) {
      module.failed = false;
      module.component = lazyModule(module);
    }
  }
}

/** A page from a named export of a module. */
export function lazyPage<K extends string>(load: () => Promise<{ [P in K]: ComponentType }>, name: K): LazyPage {
  return loadedPage(() => load().then((module) => module[name]));
}

export interface PageRoute {
  path: string;
  page: LazyPage;
}

export const PAGE_ROUTES: readonly PageRoute[] = [
  { path: "/interviews", page: lazyPage(() => import("./pages/interviews/InterviewsPage"), "InterviewsPage") },
  { path: "/interviews/:id/:stage?", page: lazyPage(() => import("./pages/interviews/PreparationPage"), "PreparationPage") },
  { path: "/home", page: lazyPage(() => import("./pages/home/HomePage"), "HomePage") },
  { path: "/conversations", page: lazyPage(() => import("./pages/conversations/ConversationsPage"), "ConversationsPage") },
  { path: "/conversations/:id", page: lazyPage(() => import("./pages/conversations/ChatView"), "ChatView") },
  { path: "/meetings/:id", page: lazyPage(() => import("./pages/meetings/MeetingView"), "MeetingView") },
  { path: "/prompts", page: lazyPage(() => import("./pages/prompts/PromptsPage"), "PromptsPage") },
  { path: "/files", page: lazyPage(() => import("./pages/files/FilesPage"), "FilesPage") },
  { path: "/capture", page: lazyPage(() => import("./pages/capture/CapturePage"), "CapturePage") },
  { path: "/settings", page: lazyPage(() => import("./pages/settings/AppSettingsPage"), "AppSettingsPage") },
  { path: "/responses", page: lazyPage(() => import("./pages/settings/ResponsesPage"), "ResponsesPage") },
  { path: "/permissions", page: lazyPage(() => import("./pages/settings/PermissionsPage"), "PermissionsPage") },
  { path: "/shortcuts", page: lazyPage(() => import("./pages/settings/ShortcutsPage"), "ShortcutsPage") },
  { path: "/dev-space", page: lazyPage(() => import("./pages/providers/DevSpacePage"), "DevSpacePage") },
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
