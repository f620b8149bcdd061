import { t } from "../../i18n";
import { cn } from "../../shared/cn";
import { Kbd } from "../../shared/ui/misc";
import { acceleratorKeys, type Os } from "../../settings/tables";

export interface ShortcutKeysProps {
  /** The shortcut text, as stored in the settings. */
  value: string | null | undefined;
  platform: Os;
  className?: string;
  size?: "default" | "sm";
}

/** One key cap per key of a shortcut, or "Nicht festgelegt" when there is none. */
export function ShortcutKeys({ value, platform, className, size = "default" }: ShortcutKeysProps) {
  const labels = value ? acceleratorKeys(value, platform) : [];
  if (labels.length === 0) {
    return <span className={cn("text-xs text-muted-foreground", className)}>{t("common.not_set")}</span>;
  }
  return (
    <span role="img" aria-label={labels.join(" ")} className={cn("inline-flex items-center gap-1", className)}>
      {labels.map((label, index) => (
        <Kbd
          key={`${index}-${label}`}
          aria-hidden="true"
          className={cn(
            "border border-border bg-muted/60 font-medium text-foreground/80",
            size === "sm" ? "h-[18px] min-w-[18px] px-1 text-[10.5px]" : "h-6 min-w-6 px-1.5 text-xs",
          )}
        >
          {label}
        </Kbd>
      ))}
    </span>
  );
}
