import { invokeCommand } from "../../host/ipc";

/** The dashboard pages the overlay links to. */
export const DASHBOARD_ROUTES = {
  home: "/interviews",
  help: "/help",
  prompts: "/prompts",
  devSpace: "/dev-space",
  speechToText: "/dev-space?tab=stt",
  permissions: "/permissions",
  files: "/files",
  responses: "/responses",
  shortcuts: "/shortcuts",
  conversation: (id: string) => `/conversations/${id}`,
  meeting: (id: string) => `/meetings/${id}`,
} as const;

/** Shows the dashboard on that route; the overlay never navigates itself. */
export function openDashboardRoute(route: string): void {
  invokeCommand("open_dashboard", { route }).catch((error: unknown) => {
    console.warn("[overlay] open_dashboard failed", error);
  });
}
