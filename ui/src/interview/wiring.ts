// Start-up wiring of interview preparation per window.
import { isDesktopRuntime } from "../shared/runtime";
import { startInterview } from "./binding";
import { realFeaturesApi, realPrepApi, setFeaturesApi, setInterviewStarter, setPrepApi } from "./serviceCalls";

export { bindSessionInterview, watchListenStatus, wireInterviewOverlay } from "./binding";

/** Inside the host: the real practice, evaluation and salary client. */
export function wireInterviewFeatures(): void {
  if (isDesktopRuntime()) setFeaturesApi(realFeaturesApi);
}

/** The dashboard window's preparation set-up, run once before the dashboard mounts. */
export function wireInterviewDashboard(): void {
  if (isDesktopRuntime()) setPrepApi(realPrepApi);
  wireInterviewFeatures();
  setInterviewStarter(startInterview);
}
