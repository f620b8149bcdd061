import { CheckIcon, CopyIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import { copyToClipboard } from "../../shared/clipboard";
import { cn } from "../../shared/cn";
import { Button } from "../../shared/ui/button";
import { Tooltip } from "./Tooltip";

export const COPIED_CHECK_MS = 1400;

export interface CopyButtonProps {
  /** The text, or a function that gives it at the moment of copying. */
  text: string | (() => string);
  label?: string;
  /** Message of the success toast. */
  toastLabel?: string;
  size?: "icon" | "sm";
  className?: string;
}

export function CopyButton({ text, label = t("common.copy"), toastLabel, size = "icon", className }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    const value = typeof text === "function" ? text() : text;
    if (!(await copyToClipboard(value, toastLabel))) return;
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_CHECK_MS);
  };

  const icon = copied ? (
    <CheckIcon data-state="copied" className="text-success" aria-hidden="true" />
  ) : (
    <CopyIcon data-state="idle" aria-hidden="true" />
  );

  if (size === "sm") {
    return (
      <Button variant="ghost" size="sm" className={cn("h-7 px-2 text-xs", className)} onClick={() => void copy()}>
        {icon}
        {label}
      </Button>
    );
  }
  return (
    <Tooltip content={label}>
      <Button
        variant="ghost"
        size="icon"
        aria-label={label}
        className={cn("size-8 text-muted-foreground hover:text-foreground", className)}
        onClick={() => void copy()}
      >
        {icon}
      </Button>
    </Tooltip>
  );
}
