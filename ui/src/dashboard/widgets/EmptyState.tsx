import type { ReactNode } from "react";
import { cn } from "../../shared/cn";

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
  compact?: boolean;
}

export function EmptyState({ icon, title, description, action, className, compact = false }: EmptyStateProps) {
  return (
    <div
      className={cn(
        "flex flex-col items-center justify-center rounded-xl border border-dashed text-center",
        compact ? "gap-2 px-4 py-6" : "gap-3 px-6 py-12",
        className,
      )}
    >
      {icon && (
        <div
          aria-hidden="true"
          className={cn(
            "flex items-center justify-center rounded-lg bg-muted text-muted-foreground [&_svg]:size-5",
            compact ? "size-9" : "size-11",
          )}
        >
          {icon}
        </div>
      )}
      <div className="grid gap-1">
        <p className="text-[13.5px] font-medium text-foreground">{title}</p>
        {description && <p className="mx-auto max-w-sm text-[12.5px] leading-relaxed text-muted-foreground">{description}</p>}
      </div>
      {action && <div className="mt-1 flex flex-wrap items-center justify-center gap-2">{action}</div>}
    </div>
  );
}
