// The phone app's root: the interview wiring of this window, the load before the first screen,
// pausing when the app leaves the foreground, and the hash routes.
import { useCallback, useEffect, useState } from "react";
import { createHashRouter, RouterProvider } from "react-router";
import { db } from "../db";
import { runtimeKind } from "../db/runtime";
import { bindSessionInterview, watchListenStatus, wireInterviewFeatures } from "../interview/wiring";
import { realPrepApi, setInterviewStarter, setPrepApi } from "../interview/serviceCalls";
import type { InterviewRecord } from "../interview/types";
import { listenOps, listenStore } from "../sessions";
import { waitFor } from "../shell/listenController";
import { applyMobileSettings, startMobileAnswers } from "./mobileAnswers";
import { ShellLoadContext, type ShellLoad } from "./MobileLayout";
import { mobileRoutes } from "./routes";
import "./mobile.css";

/** How long a new interview start waits for a running conversation to settle. */
export const STOP_SETTLE_MS = 30_000;

const settled = (status: string) => status === "idle" || status === "ended";

/**
 * Opening a prepared interview on the phone: a running conversation is stopped first, then the
 * interview is bound and the conversation screen opens; the user starts listening there.
 */
export function mobileInterviewStarter(navigate: (path: string) => unknown) {
  return async (record: InterviewRecord): Promise<void> => {
    const status = listenStore.getState().status;
    if (status === "starting" || status === "listening" || status === "paused" || status === "finishing") {
      await listenStore.getState().stop();
    }
    await waitFor(settled, STOP_SETTLE_MS);
    bindSessionInterview(record.id);
    await navigate("/conversation");
  };
}

/** What the shell loads before its first screen. */
async function loadShell(): Promise<void> {
  applyMobileSettings();
  await db.ready();
  await listenOps.refreshTabs();
  await listenOps.refreshPrompt();
  startMobileAnswers();
}

export default function MobileApp() {
  const [router] = useState(() => createHashRouter(mobileRoutes()));
  const [state, setState] = useState<ShellLoad["state"]>("loading");
  const [attempt, setAttempt] = useState(0);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);

  useEffect(() => {
    if (runtimeKind() === "host") setPrepApi(realPrepApi);
    wireInterviewFeatures();
    // A conversation that ends or goes back to idle leaves no interview bound.
    const unsubscribe = watchListenStatus(listenStore);
    setInterviewStarter(mobileInterviewStarter((path) => router.navigate(path)));
    const onVisibility = () => {
      if (document.visibilityState === "hidden" && listenStore.getState().status === "listening") {
        void listenStore.getState().pause();
      }
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      unsubscribe();
      setInterviewStarter(null);
    };
  }, [router]);

  useEffect(() => {
    let alive = true;
    setState("loading");
    loadShell().then(
      () => alive && setState("ready"),
      (error: unknown) => {
        console.error("[mobile] loading failed", error);
        if (alive) setState("failed");
      },
    );
    return () => {
      alive = false;
    };
  }, [attempt]);

  return (
    <div data-root="mobile" className="mobile-root">
      <ShellLoadContext.Provider value={{ state, retry }}>
        <RouterProvider router={router} />
      </ShellLoadContext.Provider>
    </div>
  );
}
