import type { ListenController } from "../shell/listenController";

// Temporary placeholder: interview wiring. The interview preparation fills these in.

export function wireInterviewDashboard(): void {}

export function wireInterviewOverlay(_controller: ListenController): void {}

export function bindSessionInterview(_interview: unknown | null): void {}
