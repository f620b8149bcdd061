import * as ProgressPrimitive from "@radix-ui/react-progress";
import { Loader2Icon } from "lucide-react";
import type { ComponentProps } from "react";
import { cn } from "../cn";

export function Skeleton({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="skeleton" className={cn("animate-pulse rounded-md bg-accent", className)} {...props} />;
}

/** A key cap, as in a shortcut display. */
export function Kbd({ className, ...props }: ComponentProps<"kbd">) {
  return (
    <kbd
      data-slot="kbd"
      className={cn(
        "pointer-events-none inline-flex h-5 min-w-5 items-center justify-center gap-1 rounded-sm bg-muted px-1 font-sans text-xs font-medium text-muted-foreground select-none",
        className,
      )}
      {...props}
    />
  );
}

/** Clamps a progress value to 0..100; null means unknown progress. */
export function clampProgress(value: number | null | undefined): number | null {
  if (value === null || value === undefined || Number.isNaN(value)) return null;
  return Math.min(100, Math.max(0, value));
}

export interface ProgressProps extends Omit<ComponentProps<typeof ProgressPrimitive.Root>, "value"> {
  value?: number | null;
}

/** A progress bar; without a value a third-width bar sweeps across in 1.2 s. */
export function Progress({ className, value, ...props }: ProgressProps) {
  const clamped = clampProgress(value);
  return (
    <ProgressPrimitive.Root
      data-slot="progress"
      value={clamped}
      className={cn("relative h-2 w-full overflow-hidden rounded-full bg-primary/20", className)}
      {...props}
    >
      {clamped === null ? (
        <div
          data-slot="progress-indicator"
          className="h-full w-1/3 rounded-full bg-primary"
          style={{ animation: "lu-progress-sweep 1.2s ease-in-out infinite" }}
        />
      ) : (
        <ProgressPrimitive.Indicator
          data-slot="progress-indicator"
          className="h-full w-full flex-1 bg-primary transition-all"
          style={{ transform: `translateX(-${100 - clamped}%)` }}
        />
      )}
    </ProgressPrimitive.Root>
  );
}

/** A spinner: an icon turning once per second. */
export function Spinner({ className, ...props }: ComponentProps<"svg">) {
  return <Loader2Icon aria-hidden="true" data-slot="spinner" className={cn("size-4 animate-spin", className)} {...props} />;
}
