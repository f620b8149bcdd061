import { CircleAlertIcon, CircleCheckIcon, InfoIcon, TriangleAlertIcon } from "lucide-react";
import type { ComponentProps, ReactNode } from "react";
import { cn } from "../../shared/cn";

export interface PageContainerProps extends ComponentProps<"div"> {
  width?: "default" | "wide";
}

/** The centred column of a page. */
export function PageContainer({ width = "default", className, ...props }: PageContainerProps) {
  return (
    <div
      className={cn(
        "mx-auto w-full px-6 pt-2 pb-16 lg:px-10",
        width === "wide" ? "max-w-[1080px]" : "max-w-[880px]",
        className,
      )}
      {...props}
    />
  );
}

export interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  /** Shown before the title, typically a back link. */
  leading?: ReactNode;
  className?: string;
}

export function PageHeader({ title, description, actions, leading, className }: PageHeaderProps) {
  return (
    <header className={cn("mb-7 flex flex-wrap items-start justify-between gap-x-6 gap-y-3", className)}>
      {/* The title keeps at least 20rem: narrower, the actions wrap below it instead. */}
      <div className="min-w-0 flex-[1_1_20rem]">
        {leading && <div className="mb-2">{leading}</div>}
        <h1 data-page-title="" className="line-clamp-2 text-[22px] leading-tight font-semibold tracking-tight">
          {title}
        </h1>
        {description && <p className="mt-1.5 text-[13px] text-muted-foreground">{description}</p>}
      </div>
      {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

export interface PageSectionProps {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
  id?: string;
}

export function PageSection({ title, description, actions, children, className, id }: PageSectionProps) {
  const hasHead = Boolean(title || description || actions);
  return (
    <section id={id} className={cn("mb-8 scroll-mt-16", className)}>
      {hasHead && (
        <div className="mb-3 flex flex-wrap items-end justify-between gap-x-4 gap-y-2">
          <div className="min-w-0">
            {title && <h2 className="text-[13.5px] font-semibold">{title}</h2>}
            {description && <p className="mt-0.5 text-[12.5px] text-muted-foreground">{description}</p>}
          </div>
          {actions && <div className="flex items-center gap-2">{actions}</div>}
        </div>
      )}
      {children}
    </section>
  );
}

/** A card whose rows are separated by thin lines. */
export function SettingGroup({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn("divide-y rounded-xl border bg-card shadow-xs", className)}>{children}</div>;
}

export interface SettingRowProps {
  label: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  /** The control. */
  children?: ReactNode;
  htmlFor?: string;
  /** The control goes full width below the label instead of at its right. */
  stack?: boolean;
  className?: string;
}

export function SettingRow({ label, description, icon, children, htmlFor, stack = false, className }: SettingRowProps) {
  return (
    <div
      className={cn(
        "flex gap-x-6 gap-y-3 px-4 py-3.5",
        stack ? "flex-col" : "flex-wrap items-center justify-between",
        className,
      )}
    >
      <div className={cn("flex min-w-0 items-start gap-3", !stack && "flex-1 basis-64")}>
        {icon && (
          <span aria-hidden="true" className="mt-0.5 text-muted-foreground [&_svg]:size-4">
            {icon}
          </span>
        )}
        <div className="min-w-0">
          <label htmlFor={htmlFor} className="text-[13px] font-medium">
            {label}
          </label>
          {description && <p className="mt-0.5 text-[12.5px] leading-relaxed text-muted-foreground">{description}</p>}
        </div>
      </div>
      {children !== undefined && children !== null && (
        <div className={cn(stack ? "w-full" : "flex shrink-0 items-center gap-2")}>{children}</div>
      )}
    </div>
  );
}

export type CalloutTone = "info" | "warning" | "success" | "error";

const CALLOUT_TONES: Record<CalloutTone, { box: string; icon: string; Icon: typeof InfoIcon }> = {
  info: { box: "border-border bg-muted/50", icon: "text-muted-foreground", Icon: InfoIcon },
  warning: { box: "border-warning/40 bg-warning/10", icon: "text-warning", Icon: TriangleAlertIcon },
  success: { box: "border-success/40 bg-success/10", icon: "text-success", Icon: CircleCheckIcon },
  error: { box: "border-destructive/40 bg-destructive/5", icon: "text-destructive", Icon: CircleAlertIcon },
};

export interface CalloutProps {
  tone?: CalloutTone;
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
  className?: string;
}

export function Callout({ tone = "info", title, children, action, className }: CalloutProps) {
  const { box, icon, Icon } = CALLOUT_TONES[tone];
  return (
    <div
      role={tone === "error" ? "alert" : "note"}
      className={cn("flex items-start gap-3 rounded-lg border px-3.5 py-3", box, className)}
    >
      <Icon aria-hidden="true" className={cn("mt-0.5 size-4 shrink-0", icon)} />
      <div className="min-w-0 flex-1 text-[12.5px] leading-relaxed">
        {title && <p className="font-medium text-foreground">{title}</p>}
        {children && <div className="text-muted-foreground">{children}</div>}
      </div>
      {action && <div className="shrink-0">{action}</div>}
    </div>
  );
}
