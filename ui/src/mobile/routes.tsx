// The phone's hash routes: preparation, the live conversation and recorded conversations, inside
// the shell's layout with its tab bar. Any other path opens the interview list in its place.
import type { ComponentType } from "react";
import { Navigate, type RouteObject } from "react-router";
import { InterviewsPage } from "../dashboard/pages/interviews/InterviewsPage";
import { ConversationScreen } from "./ConversationScreen";
import { MeetingScreen } from "./MeetingScreen";
import { MobileLayout } from "./MobileLayout";
import { PreparationRoute } from "./PreparationRoute";

export const MOBILE_HOME = "/interviews";

/** Path patterns and their screens; "*" redirects to the interview list, replacing the entry. */
export const MOBILE_SCREENS: readonly { path: string; screen: ComponentType }[] = [
  { path: "/interviews", screen: InterviewsPage },
  { path: "/interviews/:id", screen: PreparationRoute },
  { path: "/interviews/:id/:stage", screen: PreparationRoute },
  { path: "/conversation", screen: ConversationScreen },
  { path: "/meetings/:id", screen: MeetingScreen },
];

export function mobileRoutes(): RouteObject[] {
  return [
    {
      element: <MobileLayout />,
      children: [
        ...MOBILE_SCREENS.map(({ path, screen: Screen }) => ({ path, element: <Screen /> })),
        { path: "*", element: <Navigate to={MOBILE_HOME} replace /> },
      ],
    },
  ];
}
