import { cn } from "../../shared/cn";

export interface KeyCapsProps {
  keys: string;
  size?: "sm" | "xs";
  muted?: boolean;
  className?: string;
}

/** A keyboard-key box showing a shortcut's display text. */
export function KeyCaps({ keys, size = "sm", muted = false, className }: KeyCapsProps) {
  return (
    <kbd
      className={cn(
        "lu-tabular inline-flex shrink-0 items-center justify-center rounded-[5px] border font-sans font-medium whitespace-nowrap",
        "border-[color-mix(in_oklab,var(--foreground)_12%,transparent)] bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)]",
        size === "xs" ? "h-4 min-w-4 px-1 text-[10px]" : "h-5 min-w-5 px-1.5 text-[11px]",
        muted ? "text-muted-foreground/70" : "text-foreground/80",
        className,
      )}
    >
      {keys}
    </kbd>
  );
}
