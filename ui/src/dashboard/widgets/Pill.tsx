import type { ComponentProps } from "react";
import { cn } from "../../shared/cn";

export type PillTone = "neutral" | "success" | "warning" | "danger" | "brand" | "you" | "them";

const TONES: Record<PillTone, string> = {
  neutral: "bg-muted text-muted-foreground",
  success: "bg-success/12 text-success",
  warning: "bg-warning/15 text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))]",
  danger: "bg-destructive/10 text-destructive",
  brand: "bg-brand/12 text-brand",
  you: "bg-you/12 text-you",
  them: "bg-them/12 text-them",
};

export interface PillProps extends ComponentProps<"span"> {
  tone?: PillTone;
  dot?: boolean;
}

/** A small one-line status badge. */
export function Pill({ tone = "neutral", dot = false, className, children, ...props }: PillProps) {
  return (
    <span
      data-tone={tone}
      className={cn(
        "inline-flex h-5 shrink-0 items-center gap-1.5 rounded-full px-2 text-[11px] font-medium whitespace-nowrap",
        TONES[tone],
        className,
      )}
      {...props}
    >
      {dot && <span aria-hidden="true" className="size-1.5 rounded-full bg-current" />}
      {children}
    </span>
  );
}
