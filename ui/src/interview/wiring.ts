import { isDesktopRuntime } from "../shared/runtime";
import type { ListenController } from "../shell/listenController";
import { realFeaturesApi, realPrepApi, setFeaturesApi, setPrepApi } from "./serviceCalls";

/** Inside the host: the real practice, evaluation and salary client. */
export function wireInterviewFeatures(): void {
  if (isDesktopRuntime()) setFeaturesApi(realFeaturesApi);
}

/** The dashboard window's preparation set-up, run once before the dashboard mounts. */
export function wireInterviewDashboard(): void {
  if (isDesktopRuntime()) setPrepApi(realPrepApi);
  wireInterviewFeatures();
}

export function wireInterviewOverlay(_controller: ListenController): void {}

export function bindSessionInterview(_interview: unknown | null): void {}
