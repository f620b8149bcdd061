import { CheckIcon, CopyIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import { cn } from "../../shared/cn";
import { Hint } from "../kit";

export const COPIED_MS = 1500;

export interface CopyButtonProps {
  content: string;
  copyMessage?: string;
  className?: string;
  showLabel?: boolean;
}

/** Copies with the browser clipboard; a check shows for a moment after it worked. */
export function CopyButton({ content, copyMessage, className, showLabel = false }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);

  const label = copied ? t("common.copied") : (copyMessage ?? t("common.copy_to_clipboard"));
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(content);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  };

  return (
    <Hint label={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        onClick={() => void copy()}
        className={cn(
          "lu-focus inline-flex h-6 shrink-0 items-center justify-center gap-1 rounded-md px-1.5 text-[11.5px] text-muted-foreground transition-colors hover:bg-glass-hover hover:text-foreground [&_svg]:size-3.5",
          className,
        )}
      >
        {copied ? <CheckIcon aria-hidden="true" className="text-success" /> : <CopyIcon aria-hidden="true" />}
        {showLabel && <span>{label}</span>}
      </button>
    </Hint>
  );
}
