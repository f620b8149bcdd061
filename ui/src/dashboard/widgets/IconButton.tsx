import type { ReactNode } from "react";
import { cn } from "../../shared/cn";
import { Button, type ButtonProps } from "../../shared/ui/button";
import { Tooltip, type TooltipSide } from "./Tooltip";

export interface IconButtonProps extends Omit<ButtonProps, "children" | "size" | "variant"> {
  label: string;
  children: ReactNode;
  side?: TooltipSide;
}

/** A square ghost button named by its label, which its tooltip shows. */
export function IconButton({ label, children, className, side = "top", ...props }: IconButtonProps) {
  return (
    <Tooltip content={label} side={side}>
      <Button
        variant="ghost"
        size="icon"
        aria-label={label}
        className={cn("size-8 text-muted-foreground hover:text-foreground", className)}
        {...props}
      >
        {children}
      </Button>
    </Tooltip>
  );
}
