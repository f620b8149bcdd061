// What the dashboard shows instead of a page: while it loads, when it failed, when the whole
// library could not be opened.
import { RefreshCwIcon, TriangleAlertIcon } from "lucide-react";
import type { FallbackProps } from "react-error-boundary";
import { Button } from "../shared/ui/button";
import { Skeleton, Spinner } from "../shared/ui/misc";

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  if (typeof error === "string") return error;
  try {
    return String(error);
  } catch {
    return "Unknown error";
  }
}

export function PageSkeleton() {
  return (
    <div aria-busy="true" aria-label="Loading" className="mx-auto w-full max-w-[880px] px-6 pt-2 pb-16 lg:px-10">
      <Skeleton className="h-7 w-56" />
      <Skeleton className="mt-3 h-4 w-80 max-w-full" />
      <div className="mt-9 grid gap-3">
        <Skeleton className="h-16 w-full rounded-xl" />
        <Skeleton className="h-16 w-full rounded-xl" />
        <Skeleton className="h-16 w-2/3 rounded-xl" />
      </div>
    </div>
  );
}

export function PageErrorFallback({ error, resetErrorBoundary }: FallbackProps) {
  return (
    <div role="alert" className="mx-auto w-full max-w-[640px] px-6 pt-10 pb-16">
      <div className="flex items-center gap-2.5">
        <TriangleAlertIcon aria-hidden="true" className="size-5 text-warning" />
        <h1 className="text-[17px] font-semibold">This page hit a problem</h1>
      </div>
      <p className="mt-2 text-[13px] leading-relaxed text-muted-foreground">
        Something unexpected happened while rendering. Your data is safe — try again, or switch to another page.
      </p>
      <pre className="selectable mt-4 max-h-48 overflow-auto rounded-lg border bg-muted/50 px-3 py-2 font-mono text-[12px] whitespace-pre-wrap break-words">
        {errorText(error)}
      </pre>
      <Button variant="outline" size="sm" className="mt-4" onClick={resetErrorBoundary}>
        <RefreshCwIcon aria-hidden="true" />
        Try again
      </Button>
    </div>
  );
}

export function DashboardLoadingScreen() {
  return (
    <div data-drag-region="" className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground">
      <Spinner className="size-5" />
      <p className="text-[13px]">Opening your library…</p>
    </div>
  );
}

export function DashboardErrorScreen({
  message,
  onRetry,
  onMoveAside,
}: {
  message: string;
  onRetry: () => void;
  /** Offered when the file is damaged: retrying cannot help then. */
  onMoveAside?: () => void;
}) {
  return (
    <div data-drag-region="" role="alert" className="flex h-full flex-col items-center justify-center gap-3 px-8 text-center">
      <TriangleAlertIcon aria-hidden="true" className="size-6 text-destructive" />
      <h1 className="text-[16px] font-semibold">Couldn't open the local database</h1>
      <p className="selectable max-w-md text-[13px] break-words text-muted-foreground">{message}</p>
      {onMoveAside && (
        <p className="max-w-md text-[13px] text-muted-foreground">
          The database file is damaged. Sorvanta can move it aside (renamed beside it with today's date, not deleted) and
          start with an empty library, keeping whatever it can still read from it.
        </p>
      )}
      <div className="flex flex-wrap justify-center gap-2">
        {onMoveAside && (
          <Button size="sm" onClick={onMoveAside}>
            Move the damaged database aside and start empty
          </Button>
        )}
        <Button variant="outline" size="sm" onClick={onRetry}>
          <RefreshCwIcon aria-hidden="true" />
          Retry
        </Button>
      </div>
    </div>
  );
}
